// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/generate_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "support/temp_dir.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;

TEST(GenerateJob, TheResultIsTakenOnceAndAFailureGivesItsError)
{
    GenerateJob built;
    EXPECT_FALSE(built.done());
    GeneratedTransfer transfer;
    transfer.transfer.short_id = "abc";
    built.finish(transfer);
    ASSERT_TRUE(built.done());
    std::exception_ptr error;
    const auto first = built.take_result(error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->transfer.short_id, "abc");
    EXPECT_FALSE(error);
    EXPECT_FALSE(built.take_result(error)) << "a second take finds nothing";

    GenerateJob failed;
    failed.fail(std::make_exception_ptr(std::runtime_error("disk full")));
    ASSERT_TRUE(failed.done());
    EXPECT_FALSE(failed.take_result(error));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);

    // A stop the user asked for is done without an error.
    GenerateJob stopped;
    stopped.request_cancel();
    EXPECT_TRUE(stopped.cancel_requested());
    stopped.fail(nullptr);
    EXPECT_TRUE(stopped.done());
    EXPECT_FALSE(stopped.take_result(error));
    EXPECT_FALSE(error);
}

// The window takes the folders of a stopped build for its remover; those it
// never took, because it went first, go with the job.
TEST(GenerateJob, FoldersNobodyTookAreRemovedWithTheJob)
{
    const testing::TempDir dir;
    const fs::path taken = dir.path() / "taken";
    const fs::path left = dir.path() / "left";
    fs::create_directories(taken / "shards");
    auto job = std::make_unique<GenerateJob>();
    job->discard(taken);
    EXPECT_EQ(job->take_discarded(), std::vector<fs::path>{taken});
    EXPECT_TRUE(job->take_discarded().empty());

    fs::create_directories(left / "shards");
    dir.write("left/shards/0.bin", "data");
    job->discard(left);
    job.reset();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(taken)) << "the window's remover deals with it";
}

}  // namespace
}  // namespace tarnfold

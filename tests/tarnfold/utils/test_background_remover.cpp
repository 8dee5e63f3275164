// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/background_remover.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tarnfold/utils/temp_dirs.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// Checks that BackgroundRemover renames a folder before deleting it on a worker, that wait()
// covers removals queued by several threads, and that destruction finishes pending ones. The tests
// fill private temp folders with small shard files inside a Sandbox, then expect no temporaries to
// remain. Two of them hold the worker in the before-removal hook with a latch, so the state
// between the call and the deletion can be examined.
fs::path shard_store(int shards)
{
    const fs::path folder = make_private_temp_dir("tarnfold_shards_");
    for (int i = 0; i < shards; ++i) std::ofstream(folder / ("000000_" + std::to_string(i) + ".shard")) << "x";
    return folder;
}

TEST(BackgroundRemover, ReturnsBeforeTheDeletionAndFreesTheNameAtOnce)
{
    Sandbox sandbox;
    const fs::path folder = shard_store(3);
    BackgroundRemover remover;
    std::latch reached(1), go_on(1);
    fs::path deleting;
    remover.set_before_removal([&](const fs::path& path) {
        deleting = path;
        reached.count_down();
        go_on.wait();
    });

    remover.remove(folder);  // returns although the worker is held back
    EXPECT_FALSE(fs::exists(folder)) << "the name is free for a new transfer";

    // The latch orders the worker's write to deleting before the reads below; without this wait
    // they would race.
    reached.wait();
    EXPECT_EQ(deleting.parent_path(), folder.parent_path());
    EXPECT_TRUE(deleting.filename().string().starts_with(folder.filename().string()))
        << deleting << ": a killed run leaves it for the start-up clean-up";
    EXPECT_TRUE(fs::exists(deleting / "000000_2.shard"));
    remove_abandoned_temp_dirs();
    EXPECT_TRUE(fs::exists(deleting / "000000_2.shard")) << "still locked while it waits";

    go_on.count_down();
    // Also ends the hook's use of the locals it captures by reference, before they go out of
    // scope.
    remover.wait();
    EXPECT_TRUE(sandbox.temporaries().empty());
}

TEST(BackgroundRemover, WaitSeesEveryRemovalFromEveryThreadFinished)
{
    Sandbox sandbox;
    fs::create_directories(sandbox.temp() / "plain" / "nested");
    std::ofstream(sandbox.temp() / "plain" / "nested" / "file.txt") << "x";

    BackgroundRemover remover;
    std::latch go_on(1);
    remover.set_before_removal([&](const fs::path&) { go_on.wait(); });
    remover.remove(sandbox.temp() / "plain");
    // A path that doesn't exist must neither fail nor leave wait() hanging.
    remover.remove(sandbox.temp() / "never_there");
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) remover.remove(shard_store(2));
        });
    }
    callers.clear();  // joined: twenty-one removals now queued behind the first
    go_on.count_down();
    remover.wait();
    EXPECT_TRUE(sandbox.temporaries().empty());

    remover.wait();  // nothing pending: returns at once
}

TEST(BackgroundRemover, FinishesItsRemovalsBeforeItIsDestroyed)
{
    Sandbox sandbox;
    {
        BackgroundRemover remover;
        // No wait() here: the closing brace alone must finish all three folders.
        for (int i = 0; i < 3; ++i) remover.remove(shard_store(50));
    }
    EXPECT_TRUE(sandbox.temporaries().empty());
}

}  // namespace
}  // namespace tarnfold

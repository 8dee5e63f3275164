// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/generate_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "support/qt_sha256.h"
#include "support/temp_dir.h"
#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/payload/step_progress.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/file_utils.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::qt_sha256;
using testing::TempDir;
using Steps = std::vector<std::pair<int, std::string>>;

// Adds numbered lines until the size is reached, then cuts the surplus: for 30 bytes, two lines of
// 22 make 44 and the last 14 go. The text repeats itself, so it compresses well.
std::string notes_of_size(std::size_t size)
{
    std::string out;
    for (int line = 0; out.size() < size; ++line) out += "note " + std::to_string(line) + " of the meeting\n";
    out.resize(size);
    return out;
}

// No QApplication here: the pipeline must run without widgets.
class GeneratePipelineTest : public ::testing::Test {
protected:
    // The name may contain a subfolder, as in "elsewhere/small.txt"; the test creates that folder
    // first.
    fs::path file(const std::string& name, const std::string& content) { return sandbox_.file(name, content); }

    std::vector<fs::path> temporaries() const { return sandbox_.temporaries(); }

    // Runs the pipeline, recording each progress step. At the step of
    // percentage `fail_at` the callback runs `act`, or throws without one.
    GeneratedTransfer run(const std::vector<fs::path>& paths, int fail_at = -1,
                          const std::function<void()>& act = {},
                          const TransferService::DiscardFolder& discard = {})
    {
        return pipeline_.run(
            paths,
            [&](int percent, const std::string& key) {
                // Recorded before the possible throw, so the step at which a run was stopped is
                // the last one in the list.
                steps.emplace_back(percent, key);
                // The default of -1 matches no percentage, so such a run is never interrupted.
                // Only the percentage is compared, not the key.
                if (percent != fail_at) return;
                if (!act) throw std::runtime_error("stopped at " + key);
                // When `act` returns normally the pipeline goes on, and whatever `act` changed has
                // its effect in the later steps.
                act();
            },
            discard);
    }

    Steps steps;

private:
    // Declared first, so it exists before the services and is torn down after them.
    testing::Sandbox sandbox_;
    FileService files_;
    CompressionService compression_;
    TransferService transfers_;
    // Built from the three services above, so it has to stay declared after them.
    GeneratePipeline pipeline_{files_, compression_, transfers_};
};

TEST_F(GeneratePipelineTest, ASmallFileIsSentAsItIs)
{
    const fs::path notes = file("notes.txt", "minutes of the meeting");
    const GeneratedTransfer built = run({notes});

    // The list keeps the order of the calls, not of the percentages: the compression step ends
    // with its own 100 before the pipeline reports 90 for the build.
    EXPECT_EQ(steps, (Steps{{5, "home.preparingFile"}, {100, "home.noCompression"}, {90, "home.generating"}}));
    EXPECT_EQ(built.prepared.path, notes);
    EXPECT_FALSE(built.prepared.is_temporary);
    EXPECT_EQ(built.transfer.file_path, notes);
    EXPECT_EQ(built.transfer.metadata.original_filename, "notes.txt");
    // One digest is for the file that travels, the other for the user's file. Without compression
    // both are the same file, so the values agree.
    EXPECT_EQ(built.transfer.metadata.transfer_sha256, qt_sha256(notes));
    EXPECT_EQ(built.transfer.metadata.original_sha256, qt_sha256(notes));
    // Stops the test here if the list is empty, as the next line reads its first entry.
    ASSERT_EQ(temporaries().size(), 1u) << "only the shard folder";
    EXPECT_EQ(temporaries()[0], built.transfer.shard_dir);
    // After a success the shard folder is the caller's to remove. The prepared payload is the
    // user's own file and needs no cleanup.
    TransferService::cleanup_shards(&built.transfer);
}

TEST_F(GeneratePipelineTest, ALargeFileIsZippedAndAnnouncedAsTheUsersFile)
{
    // Exactly the threshold, the smallest size that is zipped.
    const fs::path notes = file("notes.txt", notes_of_size(AUTO_ZIP_THRESHOLD));
    const GeneratedTransfer built = run({notes});

    EXPECT_EQ(steps, (Steps{{5, "home.preparingFile"},
                            {15, "home.compressing"},
                            {80, "home.generating"},
                            {100, "home.ready"},
                            {90, "home.generating"}}));
    EXPECT_TRUE(built.prepared.is_temporary);
    EXPECT_EQ(built.prepared.filename, "tarnfold_notes.txt.zip");
    EXPECT_EQ(built.transfer.file_path, built.prepared.path);
    EXPECT_EQ(built.transfer.metadata.original_filename, "notes.txt");
    // The size shown is that of the user's file, not of the smaller archive that travels.
    EXPECT_EQ(built.transfer.shown_original_size(), static_cast<std::int64_t>(AUTO_ZIP_THRESHOLD));
    EXPECT_EQ(built.transfer.metadata.original_sha256, qt_sha256(notes));
    // Here the two digests belong to different files: this one to the archive, the one above to
    // the notes.
    EXPECT_EQ(built.transfer.metadata.transfer_sha256, qt_sha256(built.prepared.path));
    EXPECT_EQ(temporaries().size(), 2u) << "the archive's folder and the shard folder";

    // Archive and shards lie in separate folders, each with its own cleanup call; leaving out
    // either would fail the check for an empty directory.
    TransferService::cleanup_shards(&built.transfer);
    FileService().cleanup(built.prepared);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(fs::exists(notes)) << "the user's file is never touched";
}

TEST_F(GeneratePipelineTest, SeveralFilesTravelAsOneArchiveThatIsNotZippedAgain)
{
    const GeneratedTransfer built = run({file("a.txt", "alpha"), file("b.txt", "beta")});

    EXPECT_EQ(steps, (Steps{{5, "home.preparingFile"}, {100, "home.noCompression"}, {90, "home.generating"}}));
    EXPECT_EQ(built.transfer.metadata.original_filename, "Pollenwick.zip");
    // The archive counts as the file being sent, under its own name, so no compression is declared
    // although it is a ZIP.
    EXPECT_EQ(built.transfer.metadata.compression, COMPRESSION_NONE);
    EXPECT_EQ(temporaries().size(), 2u);
    TransferService::cleanup_shards(&built.transfer);
    FileService().cleanup(built.prepared);
}

// A failure at any step leaves no temporary file; the error is the step's own.
TEST_F(GeneratePipelineTest, AFailureAtAnyStepLeavesNothingBehind)
{
    const fs::path small = file("small.txt", "tiny");
    // Ten bytes over the threshold, so this file goes through automatic zipping, while the other
    // files here stay far below it.
    const fs::path large = file("large.txt", notes_of_size(AUTO_ZIP_THRESHOLD + 10));
    const fs::path other = file("other.txt", "other");
    fs::create_directories(small.parent_path() / "elsewhere");
    // Has the same file name as `small`. Archive entries are named without their folder, so
    // putting both into one archive collides.
    const fs::path same_name = file("elsewhere/small.txt", "same name, other folder");

    const auto remove_sent_file = [&] {
        // Whatever file is about to be sent vanishes before the transfer is built.
        for (const fs::path& folder : temporaries()) {
            // Only the files go; the folders stay, so the pipeline still has something to clean up
            // after the error.
            for (const fs::path& inside : entries_of(folder)) fs::remove(inside);
        }
    };

    // `fail_at` is the percentage to interrupt at, or -1 for none. An empty `act` makes the
    // callback throw, otherwise `act` runs and the pipeline goes on.
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        int fail_at;
        std::function<void()> act;
        std::string message;
    };
    // Messages that begin with "stopped at" are the callback's own exception, which has to come
    // through unaltered. The Spanish ones are raised while the files are prepared or the transfer
    // is built.
    const std::vector<Case> cases = {
        {"a ticked file is missing", {small, small.parent_path() / "gone.txt"}, -1, {},
         "El archivo no existe: gone.txt"},
        {"the archive of several files cannot be written", {small, same_name}, -1, {},
         "No se pudo crear el archivo ZIP: small.txt: File already exists"},
        {"stopped while the large file is zipped", {large}, 15, {}, "stopped at home.compressing"},
        {"stopped once the archive is written", {large}, 100, {}, "stopped at home.ready"},
        {"stopped before the build, after automatic compression", {large}, 90, {},
         "stopped at home.generating"},
        {"stopped before the build of several files", {small, other}, 90, {}, "stopped at home.generating"},
        {"the zipped file vanishes before the build", {large}, 90, remove_sent_file,
         "El archivo no existe: payload.zip"},
        {"the archive of several files vanishes before the build", {small, other}, 90, remove_sent_file,
         "El archivo no existe: Pollenwick.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        steps.clear();
        // Stays empty if nothing is thrown, so a run that succeeds by mistake fails the comparison
        // of messages.
        std::string error;
        try {
            run(c.paths, c.fail_at, c.act);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(temporaries().empty());
    }
    EXPECT_TRUE(fs::exists(small) && fs::exists(large) && fs::exists(other));
}

// Each file is read once, so a file written to while it is read cannot be
// told by a second reading: its size and modification time tell instead,
// and the build is refused rather than sending a mix of two versions.
TEST_F(GeneratePipelineTest, AFileWrittenToWhileItIsReadIsRefused)
{
    // Two full progress steps and a bit more, so there are reports while the file is being read
    // and not only at its start. The ".zip" case uses the same bytes: its name alone decides that
    // it is sent as it is.
    const std::string content(2 * PROGRESS_STEP_BYTES + 1000, 'n');
    struct Case {
        const char* what;
        std::string name;  // a ".zip" is sent as it is, anything else this large is zipped
        std::string step;  // written to at this step's first report past its start
        int past;
    };
    const Case cases[] = {
        {"while it is zipped", "notes.txt", "home.compressing", 15},
        {"while the build reads it", "photos.zip", "home.generating", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = file(c.name, content);
        bool written = false;
        std::string error;
        try {
            // The fixture's `run` reacts to one exact percentage, while this test needs the first
            // one beyond a bound. The temporary services live until the whole statement ends, so
            // they last through the run.
            GeneratePipeline(FileService(), CompressionService(), TransferService())
                .run({path}, [&](int percent, const std::string& key) {
                    // Acts once, in the middle of the step: for "home.compressing" the report of
                    // 15 is passed over and the next higher one triggers the write.
                    if (written || key != c.step || percent <= c.past) return;
                    written = true;
                    // Read before the write, so the time set afterwards is two seconds past the
                    // one the file had when reading began.
                    const auto stamp = fs::last_write_time(path);
                    // Opening for both input and output keeps the content; output alone would
                    // empty the file. One byte is replaced, so the size stays equal and only the
                    // time gives the change away. The stream closes at the end of this statement,
                    // before the time is set.
                    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write("N", 1);
                    // Later, as a real writer would be, beyond the clock's resolution.
                    fs::last_write_time(path, stamp + std::chrono::seconds(2));
                });
        } catch (const TransferError& e) {
            error = e.what();
        }
        // Without this, a missing progress report would look like a file that was changed and not
        // noticed.
        EXPECT_TRUE(written);
        EXPECT_EQ(error, "El archivo cambió mientras se generaba la transferencia: " + c.name);
        EXPECT_TRUE(temporaries().empty());
    }
}

// A large file reports while it is zipped and built, each step in
// its own band between the coarse steps; stopping at any of those reports
// leaves nothing behind.
TEST_F(GeneratePipelineTest, LongStepsReportAlongTheWayAndStopWhereverTheCallbackThrows)
{
    // Random bytes barely shrink, so the build reads about as much again.
    std::mt19937 gen(7);
    std::string bytes(2 * PROGRESS_STEP_BYTES + 1000, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    const fs::path big = file("big.bin", bytes);

    const GeneratedTransfer built = run({big});
    // Both folders have to go now, since the second half of the test takes anything left in the
    // temporary directory for a leftover of a stopped run.
    TransferService::cleanup_shards(&built.transfer);
    FileService().cleanup(built.prepared);
    ASSERT_TRUE(temporaries().empty());

    const Steps coarse{{5, "home.preparingFile"},
                       {15, "home.compressing"},
                       {80, "home.generating"},
                       {100, "home.ready"},
                       {90, "home.generating"}};
    Steps seen_coarse;
    std::map<std::string, std::vector<int>> fine;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A report is coarse if it equals the next one expected, so their order is checked as
        // well. The size is compared first, as there is no next entry once all five have been
        // seen.
        const bool is_coarse = seen_coarse.size() < coarse.size() && steps[i] == coarse[seen_coarse.size()];
        if (is_coarse) {
            seen_coarse.push_back(steps[i]);
            continue;
        }
        // Everything else is a fine report, grouped by key. A missing coarse step would hold up
        // the ones after it, which would then land here and fail the checks below.
        fine[steps[i].second].push_back(steps[i].first);
        // Between the coarse steps of its own band.
        ASSERT_FALSE(seen_coarse.empty() && steps[i].second != "home.preparingFile") << i;
    }
    EXPECT_EQ(seen_coarse, coarse);
    // Once per 4 MiB: twice while zipping the 8 MiB, twice while the build
    // reads the archive; each is read once.
    EXPECT_EQ(fine["home.compressing"], (std::vector<int>{47, 79}));
    const std::vector<int>& building = fine["home.generating"];
    ASSERT_EQ(building.size(), 2u);
    EXPECT_TRUE(std::is_sorted(building.begin(), building.end()));
    EXPECT_GT(building.front(), 90);
    EXPECT_LE(building.back(), 100);
    // No step but these two may send reports between the coarse ones.
    EXPECT_EQ(fine.size(), 2u);

    for (const auto& [key, percents] : fine) {
        SCOPED_TRACE(key);
        steps.clear();
        std::string error;
        try {
            // Runs again and stops at the first fine report of this key. The percentages are kept
            // in `fine`, so clearing `steps` does not affect them.
            run({big}, percents.front());
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "stopped at " + key);
        EXPECT_TRUE(temporaries().empty());
    }
}

// Cancelled as the build starts: the shard folder goes to whoever takes it,
// the automatic ZIP is removed as on any failure.
TEST_F(GeneratePipelineTest, ACancelledBuildHandsItsShardFolderOver)
{
    const fs::path large = file("large.txt", notes_of_size(AUTO_ZIP_THRESHOLD + 10));
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "nobody takes it");
        // Declared before the scope, so the flag outlives the scope that refers to it.
        CancelFlag flag;
        const CancelScope scope(flag);
        std::vector<fs::path> handed;
        // Left empty in the second round, which stands for a caller that takes no folder.
        TransferService::DiscardFolder discard;
        if (taken) discard = [&](const fs::path& folder) { handed.push_back(folder); };
        // The callback only sets the flag and returns, so the exception comes from the pipeline
        // noticing the cancellation, not from the callback.
        EXPECT_THROW(run({large}, 90, [&] { flag.cancel(); }, discard), Cancelled);
        // One comparison for both rounds: if taken, the shard folder alone remains and the
        // archive's folder is gone; if not, nothing remains.
        EXPECT_EQ(temporaries(), handed);
        ASSERT_EQ(handed.size(), taken ? 1u : 0u);
        if (!taken) continue;
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // that the name has this prefix.
        EXPECT_EQ(handed[0].filename().string().rfind("tarnfold_shards_", 0), 0u) << handed[0];
        // Whoever takes the folder has to remove it. Left here, it would also turn up in the next
        // round's list.
        remove_tree_quietly(handed[0]);
    }
}

TEST_F(GeneratePipelineTest, TheArchiveOfSeveralLargeFilesReportsAndStopsWhileItIsWritten)
{
    std::mt19937 gen(11);
    // One file of 2,098,152 bytes stays below the 4,194,304 of a progress step; both together pass
    // it by 2,000. A report comes only if the bytes are counted across the files.
    std::string bytes(PROGRESS_STEP_BYTES / 2 + 1000, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    const std::vector<fs::path> both{file("a.bin", bytes), file("b.bin", bytes)};

    std::string error;
    try {
        // Preparing ends at 5, and 4,194,304 of 4,196,304 bytes is just under all of it, 4.99,
        // which fits a report of 4.
        run(both, 4);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "stopped at home.preparingFile");
    EXPECT_EQ(steps, (Steps{{4, "home.preparingFile"}})) << "the first report, before the archive is done";
    EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/compression_service.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_reader.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_zip;
using testing::ScopedEnv;
using testing::TempDir;
using Steps = std::vector<std::pair<int, std::string>>;

// The standard fixes the output sequence of mt19937, so the same size and seed give the same bytes
// in each run. Such bytes hardly shrink under compression, which keeps an archive made from them
// about as large as its contents.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    // Each 32-bit output is cut down to its low eight bits.
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

// Appends numbered lines until the size is reached or passed, then cuts the surplus, so the last
// line may be incomplete. For 100 bytes, five lines of 20 characters fit exactly; a size of 0
// gives an empty string.
std::string text_of_size(std::size_t size)
{
    std::string out;
    for (int line = 0; out.size() < size; ++line) out += "line " + std::to_string(line) + " of the notes\n";
    out.resize(size);
    return out;
}

// Sets the path and the name alone and leaves the other fields at their defaults, as for a file
// that has been neither zipped nor announced under another name.
PreparedPayload own_file(const fs::path& path)
{
    PreparedPayload payload;
    payload.path = path;
    payload.filename = path_to_utf8(path.filename());
    return payload;
}

// EXPECT rather than ASSERT, so one run reports each field that differs. A field added to
// PreparedPayload must be added here too, or a change in it goes unnoticed.
void expect_same(const PreparedPayload& actual, const PreparedPayload& expected)
{
    EXPECT_EQ(actual.path, expected.path);
    EXPECT_EQ(actual.filename, expected.filename);
    EXPECT_EQ(actual.is_temporary, expected.is_temporary);
    EXPECT_EQ(actual.original_filename, expected.original_filename);
    EXPECT_EQ(actual.original_size, expected.original_size);
    EXPECT_EQ(actual.original_sha256, expected.original_sha256);
    EXPECT_EQ(actual.compression, expected.compression);
    EXPECT_EQ(actual.auto_extract, expected.auto_extract);
    EXPECT_EQ(actual.preview_path, expected.preview_path);
}

// User files in `files`; the temporary directory redirected to an empty
// folder so that the service's folders can be seen.
class CompressionServiceTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& content) { return sandbox.file(name, content); }

    CompressionService::ProgressCallback record()
    {
        // The callback writes into this fixture's `steps` and must not outlive it. Steps pile up
        // over several calls, so a test that calls the service in a loop clears them first.
        return [this](int percent, const std::string& key) { steps.emplace_back(percent, key); };
    }

    std::vector<fs::path> temp_entries() const { return sandbox.temporaries(); }

    // Declared first, so it is set up before the service and the log capture, and torn down after
    // them.
    testing::Sandbox sandbox;
    CompressionService service;
    Steps steps;
    LogCapture logs;
};

const Steps UNCHANGED_STEPS{{5, "home.preparingFile"}, {100, "home.noCompression"}};
const Steps COMPRESSED_STEPS{
    {5, "home.preparingFile"}, {15, "home.compressing"}, {80, "home.generating"}, {100, "home.ready"}};

TEST_F(CompressionServiceTest, SmallFilesAndZipFilesGoOutUnchangedWithTheirOriginalFilledIn)
{
    struct Case {
        const char* label;
        std::string name;
        std::size_t size;
        std::optional<std::string> original_filename;
    };
    // The first case is one byte below the 1,048,576 at which zipping starts. The other two are
    // well above it, so only a zip name, whatever its case, can keep them unchanged.
    const Case cases[] = {
        {"one byte under the threshold", "notes.txt", 1'048'575, std::nullopt},
        {"zip extension in capitals", "photos.ZIP", 1'100'000, std::nullopt},
        {"announced name is a zip, file name is not", "upload.bin", 1'100'000, "backup.Zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, the second case would be compared with the steps of two runs.
        steps.clear();
        PreparedPayload incoming = own_file(file(c.name, text_of_size(c.size)));
        incoming.original_filename = c.original_filename;

        const PreparedPayload result = service.maybe_compress(incoming, AUTO_ZIP_THRESHOLD, record());

        PreparedPayload expected = incoming;
        // An announced name wins over the name on disk: "backup.Zip" stays in the third case,
        // while the first gets "notes.txt" from the file.
        expected.original_filename = c.original_filename.value_or(c.name);
        expected.original_size = static_cast<std::int64_t>(c.size);
        // Its digest is the shard writer's, which reads it anyway: not read here.
        expected.original_sha256 = std::nullopt;
        expect_same(result, expected);
        // An empty log from the hashing code is the sign that no digest was computed on the way.
        EXPECT_TRUE(logs.messages("tarnfold.utils.hash_utils").empty());
        EXPECT_EQ(steps, UNCHANGED_STEPS);
        EXPECT_TRUE(temp_entries().empty());
    }
}

TEST_F(CompressionServiceTest, ArchiveOfSeveralFilesIsNotCompressedAgain)
{
    const FileService files;
    // Three times 500,000 random bytes make an archive of about 1.5 million bytes, above the
    // threshold.
    const PreparedPayload several = files.prepare_payload({file("a.bin", random_bytes(500'000, 1)),
                                                           file("b.bin", random_bytes(500'000, 2)),
                                                           file("c.bin", random_bytes(500'000, 3))});
    // Below the threshold the payload would pass unchanged for its size, and the test would say
    // nothing about archives.
    ASSERT_GE(fs::file_size(several.path), static_cast<std::uintmax_t>(AUTO_ZIP_THRESHOLD));

    const PreparedPayload result = service.maybe_compress(several, AUTO_ZIP_THRESHOLD, record());

    PreparedPayload expected = several;
    expected.original_filename = "Pollenwick.zip";
    // The size of the archive itself, not the sum of the three files in it.
    expected.original_size = static_cast<std::int64_t>(fs::file_size(several.path));
    expected.original_sha256 = std::nullopt;
    expect_same(result, expected);
    EXPECT_EQ(steps, UNCHANGED_STEPS);
    // The result has the same path as `several`, so one cleanup serves both.
    files.cleanup(result);
}

TEST_F(CompressionServiceTest, FileAtTheThresholdIsWrappedForAutomaticExtraction)
{
    // Exactly the threshold: the limit itself already counts as large enough to zip.
    const std::string notes = text_of_size(1'048'576);
    const fs::path source = file("notes.txt", notes);
    // Taken before the call, to check both the announced digest and, at the end, that the source
    // still has the same content.
    const std::string digest = sha256_file(source);

    const PreparedPayload result = service.maybe_compress(own_file(source), AUTO_ZIP_THRESHOLD, record());

    EXPECT_EQ(result.filename, "tarnfold_notes.txt.zip");
    EXPECT_EQ(result.path.filename(), "payload.zip");
    EXPECT_TRUE(result.is_temporary);
    EXPECT_EQ(result.original_filename, "notes.txt");
    EXPECT_EQ(result.original_size, 1'048'576);
    EXPECT_EQ(result.original_sha256, digest);
    EXPECT_EQ(result.compression, COMPRESSION_ZIP);
    EXPECT_TRUE(result.auto_extract);
    EXPECT_EQ(result.preview_path, source);
    EXPECT_EQ(steps, COMPRESSED_STEPS);

    const fs::path folder = result.path.parent_path();
    // Comparing the whole list proves that this folder is the one and only temporary entry.
    EXPECT_EQ(temp_entries(), std::vector<fs::path>{folder});
    EXPECT_TRUE(folder.filename().string().starts_with("tarnfold_zip_"));
    // The mask leaves the nine permission bits and the special ones. Equality with owner_all means
    // that group and others have no access to the user's data.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto entries = read_zip(result.path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "notes.txt");
    // Method 8 is deflate in the ZIP format; 0 would mean stored without compression.
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].content, notes);
    EXPECT_EQ(sha256_file(source), digest);  // the user's file is untouched

    // The full list is compared, so a second message would fail too. The size logged is that of
    // the archive, not of the source.
    EXPECT_EQ(logs.messages("tarnfold.payload.compression_service"),
              std::vector<QString>{QStringLiteral("ZIP automático notes.txt -> %1 (%2 bytes)")
                                       .arg(qstr(result.path))
                                       .arg(fs::file_size(result.path))});

    // Removing the payload takes its folder along, while the source that `preview_path` points to
    // stays.
    FileService().cleanup(result);
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(CompressionServiceTest, ArchiveEntryTakesTheAnnouncedNameAndAKnownDigestIsKept)
{
    const std::string announced = "R\xC3\xA9sum\xC3\xA9.txt";  // "Résumé.txt"
    // Not the real digest of the content, so a service that computed it afresh would give a
    // different value.
    const std::string known_digest(64, 'A');
    PreparedPayload incoming = own_file(file("upload_1234.tmp", text_of_size(100)));
    incoming.original_filename = announced;
    incoming.original_sha256 = known_digest;

    // The threshold equals the file's 100 bytes, so this small file is zipped. No callback is
    // passed, which must work as well.
    const PreparedPayload result = service.maybe_compress(incoming, 100);

    // Two names are in play: the outer one comes from the payload's file name, the entry inside
    // from the announced name.
    EXPECT_EQ(result.filename, "tarnfold_upload_1234.tmp.zip");
    EXPECT_EQ(result.original_filename, announced);
    EXPECT_EQ(result.original_sha256, known_digest);
    EXPECT_TRUE(logs.messages("tarnfold.utils.hash_utils").empty());
    const auto entries = read_zip(result.path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, announced);
    // Without this flag a ZIP reader may take the name for another encoding and garble the
    // accented letters.
    EXPECT_TRUE(entries[0].utf8_flag());
    FileService().cleanup(result);
}

// The archive's file is named by a fixed pattern: with the user's name in
// it, a name near the system's limit of 255 bytes failed ("File name too long").
TEST_F(CompressionServiceTest, ANameOfAlmostTheSystemsLimitIsKeptWholeInsideAndInTheAnnouncement)
{
    std::string name(246, 'n');
    name += ".txt";
    ASSERT_EQ(name.size(), 250u);
    const std::string notes = text_of_size(1'048'576);
    const fs::path source = file(name, notes);

    const PreparedPayload result = service.maybe_compress(own_file(source), AUTO_ZIP_THRESHOLD, record());

    EXPECT_EQ(steps, COMPRESSED_STEPS);
    EXPECT_EQ(result.path.filename(), "payload.zip");
    EXPECT_EQ(result.original_filename, name);
    // 9 + 250 + 4 = 263 bytes, more than a file name may have. It works because this name is only
    // announced, while the file on disk is "payload.zip".
    EXPECT_EQ(result.filename, "tarnfold_" + name + ".zip");
    EXPECT_EQ(result.compression, COMPRESSION_ZIP);
    const auto entries = read_zip(result.path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
    EXPECT_EQ(entries[0].content, notes);
    FileService().cleanup(result);
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(CompressionServiceTest, PayloadAlreadyMarkedForExtractionPassesUnchanged)
{
    PreparedPayload incoming;
    // Above the threshold, so size alone would call for zipping; the extraction mark has to
    // prevent it.
    incoming.path = file("tarnfold_big.log.zip", random_bytes(2'000'000, 4));
    incoming.filename = "tarnfold_big.log.zip";
    incoming.is_temporary = true;
    incoming.original_filename = "big.log";
    // Differs from the 2,000,000 bytes on disk, so a recomputed size would show up in the
    // comparison.
    incoming.original_size = 5'000'000;
    incoming.original_sha256 = std::string(64, 'B');
    incoming.compression = COMPRESSION_ZIP;
    incoming.auto_extract = true;
    incoming.preview_path = sandbox.files() / "big.log";

    const PreparedPayload result = service.maybe_compress(incoming, AUTO_ZIP_THRESHOLD, record());

    expect_same(result, incoming);
    EXPECT_EQ(steps, (Steps{{5, "home.preparingFile"}, {100, "home.ready"}}));
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(CompressionServiceTest, MissingFileFailsBeforeAnyProgress)
{
    const PreparedPayload gone = own_file(sandbox.files() / "gone.txt");

    EXPECT_THROW(service.maybe_compress(gone, AUTO_ZIP_THRESHOLD, record()), fs::filesystem_error);
    // The file is checked before the first report, so the user sees no step of a job that cannot
    // start.
    EXPECT_TRUE(steps.empty());
}

TEST_F(CompressionServiceTest, FullDiskWhileWritingLeavesNoFolderBehind)
{
    // Over the threshold, so it is zipped, and random, so the archive cannot shrink below the
    // limit of 64 KiB set further down.
    const fs::path source = file("video.mp4", random_bytes(1'200'000, 5));

    // The file-size limit stands in for a full disk; it is set in a child
    // process so that nothing else in this run is affected.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // By default this signal kills a process that writes past the limit. When it is ignored,
        // the write fails with an error instead, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Reads the current limits first, so that only the soft one is lowered and the hard one is
        // passed back as it was.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        int code = 11;  // no error at all
        try {
            service.maybe_compress(own_file(source), AUTO_ZIP_THRESHOLD, record());
        } catch (const std::exception&) {
            // The child has its own copy of `steps`, which the parent never sees; the verdict can
            // only travel in the exit code.
            const bool stopped_while_compressing = !steps.empty() && steps.back().second == "home.compressing";
            code = !temp_entries().empty() ? 12 : !stopped_while_compressing ? 13 : 0;
        }
        // Ends the child without destructors or exit handlers. Otherwise it would go on with the
        // remaining tests and tear down a sandbox that the parent still needs.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: limit not set, 11: no error, 12: folder left, 13: wrong steps";
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(fs::exists(source));
}

}  // namespace
}  // namespace tarnfold

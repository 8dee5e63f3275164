// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/transfer_service.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include "support/packet_fields.h"
#include "support/qt_sha256.h"
#include "support/temp_dir.h"
#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/temp_dirs.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::qt_sha256;
using testing::TempDir;

// Tests how TransferService cuts a file into blocks of 24 data and 12 parity shards of 1200 bytes,
// stores them as files in a temporary folder, and builds START, shard and END packets from the
// result. The fixture tests write an input file, call create, then compare the returned Transfer,
// the stored shard files and the parsed packets with figures worked out separately. Each Transfer
// owns a folder on disk, so the fixture records what it built and deletes those folders in
// TearDown. The failure tests at the end work without the fixture: two run in child processes, and
// one runs in a sandbox and stops a build halfway.
const std::string EMPTY_SHA = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// The fixed seed makes the content the same on each run, so a failure can be reproduced. Each
// 32-bit number from the generator is cut to its low 8 bits.
Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A file that can't be opened gives an empty result instead of an error, so a missing shard shows
// up as a mismatch against the expected 1200 bytes.
Bytes read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Everything in a shard store but the folder's lock file.
long shard_files(const fs::path& shard_dir)
{
    // Looks at the folder's top level only, and the iterator throws if the folder doesn't exist,
    // so call this before any cleanup of the shards.
    return std::count_if(fs::directory_iterator(shard_dir), fs::directory_iterator(),
                         [](const fs::directory_entry& e) { return e.path().filename() != TEMP_LOCK_NAME; });
}

// E has to be named by the caller while F is deduced. Only E is caught; another exception type
// escapes and fails the test. When nothing is thrown, the returned marker can't equal a real
// message, so a comparison with the expected text fails too.
template <typename E, typename F>
std::string error_of(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

// GoogleTest builds a new fixture for each test, so the list of built transfers starts empty each
// time. TearDown runs before the members are destroyed, so the input folder still exists while the
// shard folders are being deleted.
class TransferServiceTest : public ::testing::Test {
protected:
    TransferService service;
    TempDir dir;
    std::vector<Transfer> built;

    // Sends the file as it is: no original name, size or hash is set, so the Transfer describes
    // the same file as both original and sent. The last value, false, marks the input as not
    // temporary.
    Transfer build(const std::string& name, const Bytes& content)
    {
        PreparedPayload payload{dir.write(name, content), name, false};
        return keep(service.create(payload));
    }
    // Pass each Transfer that a fixture test gets straight from create through here; otherwise
    // TearDown doesn't know its shard folder and leaves it in the temporary directory.
    Transfer keep(Transfer t)
    {
        built.push_back(t);
        return t;
    }
    void TearDown() override
    {
        // A test may already have cleaned up a transfer itself, because a second cleanup of the
        // same one is accepted.
        for (const auto& t : built) TransferService::cleanup_shards(&t);
    }
};

TEST_F(TransferServiceTest, EmptyFile)
{
    // Even with no content there is one full block: 24 data chunks, and 36 frames once the 12
    // parity shards are counted.
    const Transfer t = build("empty.txt", {});
    EXPECT_EQ(t.metadata.total_blocks, 1);
    EXPECT_EQ(t.total_chunks, 24);
    EXPECT_EQ(t.total_frames, 36);
    EXPECT_EQ(t.metadata.transfer_sha256, EMPTY_SHA);
    // The block exists but none of its shards carries file content, so the useful count is 0 and
    // not 1.
    EXPECT_EQ(service.last_block_useful_shards(0, 1), 0);
    // Parity computed over all-zero data is zero as well, so all 36 files have the same content.
    for (int s = 0; s < 36; ++s) {
        EXPECT_EQ(read_all(t.shard_dir / TransferService::shard_file_name(0, s)), Bytes(1200, 0)) << s;
    }
    EXPECT_EQ(shard_files(t.shard_dir), 36);

    const ParsedHeader start = parse_header(service.build_start_payload(t));
    EXPECT_EQ(start.packet_type, TYPE_START);
    const Bytes& p = start.payload;
    // Both names are "empty.txt", 9 characters long, and they shift the fields behind them. The
    // original size therefore sits at bytes 11 to 18 of the payload and the block count at bytes
    // 104 to 107, with the most significant byte first.
    const std::size_t l1 = 9, l2 = 9;
    EXPECT_EQ(Bytes(p.begin() + 2 + l1, p.begin() + 10 + l1), Bytes(8, 0)) << "original size 0";
    EXPECT_EQ(Bytes(p.begin() + 86 + l1 + l2, p.begin() + 90 + l1 + l2), (Bytes{0, 0, 0, 1})) << "1 block";
}

TEST_F(TransferServiceTest, BlockBoundaries)
{
    // 24 shards of 1200 bytes make 28,800, so this content fills one block exactly and must not
    // open a second, empty one.
    const Bytes full = random_bytes(28'800, 1);
    const Transfer one = build("full.bin", full);
    EXPECT_EQ(one.metadata.total_blocks, 1);
    EXPECT_EQ(shard_files(one.shard_dir), 36);
    EXPECT_FALSE(fs::exists(one.shard_dir / "000001_00.shard"));
    // A last block that is exactly full counts as 24 useful shards; a plain remainder would give 0
    // here.
    EXPECT_EQ(service.last_block_useful_shards(28'800, 1), 24);

    // Stored shards are the codec's output for the file's slices.
    std::vector<Bytes> data;
    for (int i = 0; i < 24; ++i) data.emplace_back(full.begin() + i * 1200, full.begin() + (i + 1) * 1200);
    const auto expected = service.codec().encode(data);
    for (int s = 0; s < 36; ++s) {
        EXPECT_EQ(read_all(one.shard_dir / TransferService::shard_file_name(0, s)), expected[s]) << s;
    }

    // One byte more opens block 1, which holds that byte in shard 0 followed by 1199 zeros. Its
    // other 23 data shards are pure padding, yet they are stored, giving 2 x 36 = 72 files.
    Bytes longer = full;
    longer.push_back(0x7F);
    const Transfer two = build("longer.bin", longer);
    EXPECT_EQ(two.metadata.total_blocks, 2);
    EXPECT_EQ(two.total_chunks, 48);
    EXPECT_EQ(service.last_block_useful_shards(28'801, 2), 1);
    Bytes first(1200, 0);
    first[0] = 0x7F;
    EXPECT_EQ(read_all(two.shard_dir / "000001_00.shard"), first);
    for (int s = 1; s < 24; ++s) EXPECT_EQ(read_all(two.shard_dir / TransferService::shard_file_name(1, s)), Bytes(1200, 0));
    EXPECT_EQ(shard_files(two.shard_dir), 72);
    // 2 blocks at 4 codes per frame: one group, 36 grid frames.
    EXPECT_EQ(two.total_frames, 36);
}

TEST(TransferServiceStatic, ShardFileNamesAndUsefulShards)
{
    EXPECT_EQ(TransferService::shard_file_name(0, 0), "000000_00.shard");
    EXPECT_EQ(TransferService::shard_file_name(5, 35), "000005_35.shard");
    // The block number is padded to six digits but never cut, so larger numbers simply make a
    // longer name.
    EXPECT_EQ(TransferService::shard_file_name(1'234'567, 0), "1234567_00.shard");

    TransferService service;
    // The count is what remains after the earlier blocks, in shards rounded up. For 147,000 bytes
    // in 6 blocks, five blocks take 144,000 and the remaining 3,000 need 3 shards. Zero blocks, or
    // more blocks than the size can fill (100 bytes in 2), give 0.
    const struct {
        std::int64_t size, blocks;
        int useful;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {1200, 1, 1}, {1201, 1, 2}, {5000, 1, 5}, {28'800, 1, 24},
                 {147'000, 6, 3}, {28'800, 0, 0}, {100, 2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(service.last_block_useful_shards(c.size, c.blocks), c.useful) << c.size << "/" << c.blocks;
    }
}

TEST_F(TransferServiceTest, FiguresOfTheUsersFile)
{
    const auto path = dir.write("a.zip", random_bytes(250'000, 2));
    const std::string own_hash = sha256_file(path);
    // An absent or empty text falls back to the sent file's own value, while a size of 0 that is
    // set counts as a real value. The ratio is the share saved: 1 - 250,000 / 1,000,000 = 0.75. It
    // stays at 0 when the sent file is larger than the original, and also when the original size
    // is 0.
    const struct {
        const char* name;
        std::optional<std::string> original_filename;
        std::optional<std::int64_t> original_size;
        std::optional<std::string> original_sha256;
        std::string expected_name;
        std::int64_t expected_size;
        std::string expected_hash;
        double ratio;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, "a.zip", 250'000, own_hash, 0.0},
        {"empty texts", std::string(), std::nullopt, std::string(), "a.zip", 250'000, own_hash, 0.0},
        {"compressed to a quarter", "big.txt", 1'000'000, std::string(64, 'A'), "big.txt", 1'000'000,
         std::string(64, 'A'), 0.75},
        {"zip larger than its file", "small.txt", 1'000, std::nullopt, "small.txt", 1'000, own_hash, 0.0},
        {"original size 0 is kept", "zero.txt", 0, std::nullopt, "zero.txt", 0, own_hash, 0.0},
    };
    for (const auto& c : cases) {
        PreparedPayload payload{path, "a.zip", false, c.original_filename, c.original_size, c.original_sha256};
        const Transfer t = keep(service.create(payload));
        EXPECT_EQ(t.metadata.original_filename, c.expected_name) << c.name;
        EXPECT_EQ(t.metadata.original_filename, c.expected_name) << c.name;
        EXPECT_EQ(t.shown_original_size(), c.expected_size) << c.name;
        EXPECT_EQ(t.metadata.original_size, static_cast<std::uint64_t>(c.expected_size)) << c.name;
        EXPECT_EQ(t.metadata.original_sha256, c.expected_hash) << c.name;
        EXPECT_DOUBLE_EQ(t.reduction_ratio, c.ratio) << c.name;
        // The fields about the sent file come from the file on disk, whatever the payload says
        // about the original.
        EXPECT_EQ(t.metadata.transfer_sha256, own_hash);
        EXPECT_EQ(t.metadata.transfer_filename, "a.zip");
        EXPECT_EQ(t.metadata.transfer_size, 250'000u);
    }
}

TEST_F(TransferServiceTest, StartAndEndOfAnAutomaticallyZippedFileAnnounceBothFiles)
{
    // The file sent is the archive; START must still describe the user's
    // file in its first fields and the archive in the others.
    std::string notes;
    for (int line = 0; notes.size() < 1'100'000; ++line) notes += "entry " + std::to_string(line) + " of the log\n";
    const fs::path user_file = dir.write("notes.txt", notes);
    PreparedPayload own{user_file, "notes.txt", false};
    const PreparedPayload zipped = CompressionService().maybe_compress(own);
    const Transfer t = keep(service.create(zipped));
    const auto archive_size = fs::file_size(zipped.path);
    // The checks below tell the two files apart only if compression really took place, so the test
    // stops here when it did not.
    ASSERT_LT(archive_size, notes.size());

    const Bytes start_packet = service.build_start_payload(t);
    const Bytes start_payload(start_packet.begin() + HEADER_SIZE, start_packet.end());
    const testing::StartFields start = testing::read_start_fields(start_payload);
    // Division rounded up, worked out here without asking the service: 28,800 bytes give 57,599 /
    // 28,800 = 1 and 28,801 give 57,600 / 28,800 = 2.
    const std::uint64_t blocks = (archive_size + 28'799) / 28'800;
    // Numbers are turned into text so that one loop can compare every field and name the one that
    // differs. The last row compares the payload's size with the length the reader consumed, so
    // stray trailing bytes are noticed.
    const struct {
        const char* field;
        std::string actual;
        std::string expected;
    } fields[] = {
        {"name of the user's file", start.original_name, "notes.txt"},
        {"size of the user's file", std::to_string(start.original_size), std::to_string(notes.size())},
        {"hash of the user's file", start.original_sha256, qt_sha256(user_file)},
        {"name sent", start.transfer_name, "tarnfold_notes.txt.zip"},
        {"size sent", std::to_string(start.transfer_size), std::to_string(archive_size)},
        {"hash sent", start.transfer_sha256, qt_sha256(zipped.path)},
        {"compression", std::to_string(start.compression), "1"},
        {"auto-extract", std::to_string(start.auto_extract), "1"},
        {"blocks", std::to_string(start.total_blocks), std::to_string(blocks)},
        {"data shards", std::to_string(start.data_shards), "24"},
        {"primary parity", std::to_string(start.parity_shards), "4"},
        {"parity in all", std::to_string(start.max_parity), "12"},
        {"shard size", std::to_string(start.shard_size), "1200"},
        {"nothing after the fields", std::to_string(start_payload.size()), std::to_string(start.length)},
    };
    for (const auto& f : fields) EXPECT_EQ(f.actual, f.expected) << f.field;

    for (const Bytes& packet : {service.build_end_primary_payload(t), service.build_end_payload(t)}) {
        const Bytes payload(packet.begin() + HEADER_SIZE, packet.end());
        // A raw SHA-256 takes 32 of these bytes, which leaves 4 for the block count. Both END
        // packets share this layout.
        ASSERT_EQ(payload.size(), 36u);
        const testing::EndFields end = testing::read_end_fields(payload);
        EXPECT_EQ(end.transfer_sha256, qt_sha256(zipped.path)) << "END carries the hash of what was sent";
        EXPECT_EQ(end.total_blocks, blocks);
    }
    // TearDown deals with shard folders only, so the archive is released here, after the last hash
    // has been read from it.
    FileService().cleanup(zipped);
}

TEST_F(TransferServiceTest, RecordFieldsAndIdentifiers)
{
    PreparedPayload payload{dir.write("notes.zip", random_bytes(3000, 3)), "notes.zip", true};
    payload.compression = COMPRESSION_ZIP;
    payload.auto_extract = true;
    payload.preview_path = dir.path() / "notes.txt";
    const Transfer t = keep(service.create(payload));

    // The pattern is a version 4 UUID in lower case: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(t.transfer_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << t.transfer_id;
    ASSERT_TRUE(std::regex_match(t.short_id, std::regex("[0-9A-F]{8}"))) << t.short_id;
    // The short form is the first 4 identifier bytes in upper-case hex, so bytes 1A 2B 3C 4D would
    // read "1A2B3C4D".
    EXPECT_EQ(t.short_id, to_hex_upper(t.metadata.transfer_id_bytes.data(), 4));
    EXPECT_TRUE(t.is_temporary);
    EXPECT_EQ(t.metadata.compression, COMPRESSION_ZIP);
    EXPECT_TRUE(t.metadata.auto_extract);
    EXPECT_EQ(t.preview_path, payload.preview_path);
    EXPECT_EQ(t.metadata.data_shards, 24);
    EXPECT_EQ(t.metadata.parity_shards, 4);
    EXPECT_EQ(t.metadata.max_parity, 12);
    EXPECT_EQ(t.metadata.shard_size, 1200);

    EXPECT_EQ(t.shard_dir.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(t.shard_dir.filename().string().rfind("tarnfold_shards_", 0), 0u);
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(t.shard_dir.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: only the owner may read, write
    // or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Identifier and folder belong to the build and not to the content, so the same payload sent
    // twice never shares shards, and cleaning up one transfer leaves the other intact.
    const Transfer again = keep(service.create(payload));
    EXPECT_NE(again.transfer_id, t.transfer_id);
    EXPECT_NE(again.shard_dir, t.shard_dir);
}

TEST_F(TransferServiceTest, ShardPacketsAndCleanup)
{
    const Transfer t = build("data.bin", random_bytes(30'000, 4));
    // These are the first and last data shards and the first and last parity shards, so the parity
    // flag is checked on both sides of the change at 24. Block 1 is the last one, as 30,000 bytes
    // take two blocks.
    for (int shard : {0, 23, 24, 35}) {
        const ChunkPayload chunk = service.build_shard_payload(t, 1, shard);
        EXPECT_EQ(chunk.chunk_index, shard);
        // 1200 shard bytes behind a 20-byte header; even a padded shard is sent at full size.
        ASSERT_EQ(chunk.payload.size(), 1220u);
        const ParsedHeader h = parse_header(chunk.payload);
        EXPECT_EQ(h.packet_type, TYPE_SHARD);
        EXPECT_EQ(h.transfer_id, t.metadata.transfer_id_bytes);
        EXPECT_EQ(h.block_index, 1u);
        EXPECT_EQ(h.shard_index, shard);
        EXPECT_EQ(h.flags, shard >= 24 ? FLAG_PARITY : 0);
        EXPECT_EQ(h.payload, service.read_shard_bytes(t, 1, shard));
    }
    EXPECT_EQ(parse_header(service.build_end_payload(t)).packet_type, TYPE_END);
    EXPECT_EQ(parse_header(service.build_end_primary_payload(t)).packet_type, TYPE_END_PRIMARY);

    // Blocks count from 0, so index 2 is the first one past the end of this two-block transfer.
    EXPECT_EQ(error_of<TransferError>([&] { service.build_shard_payload(t, 2, 0); }), "No existe el shard 2:0");
    TransferService::cleanup_shards(&t);
    EXPECT_FALSE(fs::exists(t.shard_dir));
    // Shard 0:5 was valid until the cleanup. Packets are built from the stored files, so none can
    // be made once the folder is gone.
    EXPECT_EQ(error_of<TransferError>([&] { service.build_shard_payload(t, 0, 5); }), "No existe el shard 0:5");
    // Cleaning up again, or passing null, must do nothing and throw nothing, since callers may not
    // know whether the shards still exist.
    TransferService::cleanup_shards(&t);
    TransferService::cleanup_shards(nullptr);
}

TEST_F(TransferServiceTest, FrameCountEqualsTheFourCodeSchedule)
{
    // The sizes sit around the points where the block count changes. 115,200 bytes fill 4 blocks,
    // which is one group at four codes per frame, and one byte more starts a fifth block and with
    // it a second group.
    for (const std::size_t size : {1, 28'800, 28'801, 86'401, 115'200, 115'201, 147'000}) {
        const Transfer t = build(std::to_string(size) + ".bin", random_bytes(size, 7));
        EXPECT_EQ(static_cast<std::size_t>(t.total_frames), service.scheduler_for(t)->all_grid_frames().size()) << size;
    }
}

TEST_F(TransferServiceTest, SchedulerForFollowsTheCodesPerFrame)
{
    const Transfer t = build("six.bin", random_bytes(147'000, 5));
    EXPECT_EQ(t.metadata.total_blocks, 6);
    // Six blocks at four codes per frame form two groups of 36 frames. With one code per frame
    // each block needs its own 36, hence 216 below.
    EXPECT_EQ(t.total_frames, 72);
    EXPECT_EQ(service.scheduler_for(t)->all_grid_frames().size(), 72u);
    EXPECT_EQ(service.scheduler_for(t, 1)->all_grid_frames().size(), 216u);
    // The useful count depends on the file and not on the codes per frame: 147,000 - 5 x 28,800 =
    // 3,000 bytes, which is 3 shards.
    EXPECT_EQ(service.scheduler_for(t, 2)->last_block_useful(), 3);
}

TEST_F(TransferServiceTest, UnreadableInputsBecomeTransferErrors)
{
    const auto missing = [&] { service.create(PreparedPayload{dir.path() / "gone.txt", "gone.txt", false}); };
    EXPECT_EQ(error_of<TransferError>(missing), "El archivo no existe: gone.txt");
    const auto folder = [&] { service.create(PreparedPayload{dir.path(), "x", false}); };
    // Only the start of the message is compared, because the rest depends on the folder's path.
    EXPECT_EQ(error_of<TransferError>(folder).rfind("La ruta no es un archivo: ", 0), 0u);
}

// Runs `body` in a child with its own private TMPDIR; the child exits 0 when
// `body` returns true and no shard folder was left behind.
template <typename F>
void in_child_with_private_tmp(F&& body)
{
    // The environment, signal and limit changes made in the child end with it and can't reach
    // other tests. TMPDIR must be set before the body runs, so that the shard folder lands in the
    // private directory and the count isn't disturbed by folders of other processes.
    EXPECT_EXIT(
        {
            TempDir tmp;
            setenv("TMPDIR", tmp.path().c_str(), 1);
            const bool ok = body();
            const bool clean = testing::count_temp_entries("tarnfold_shards_") == 0;
            std::_Exit(ok && clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TransferServiceFailures, FullDiskLeavesNoShardFolder)
{
    TempDir dir;
    // Written before the child sets its limit, which would otherwise also stop this 100,000-byte
    // input from being created.
    const auto path = dir.write("big.bin", random_bytes(100'000, 6));
    in_child_with_private_tmp([&] {
        // By default this signal kills the process when a file grows past the limit. Ignoring it
        // turns the event into an ordinary write error that create can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};  // every 1200-byte shard write fails
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            TransferService().create(PreparedPayload{path, "big.bin", false});
        } catch (const std::filesystem::filesystem_error&) {
            return true;
        }
        return false;
    });
}

TEST(TransferServiceFailures, ContentThatChangesWhileBuildingIsRejected)
{
    // /proc files report size 0 but read differently each time.
    in_child_with_private_tmp([] {
        try {
            // The path exists and isn't a folder, so create gets past those two checks and fails
            // only once the content is read. The exact message tells this failure apart from the
            // others of the same type.
            TransferService().create(PreparedPayload{"/proc/self/stat", "stat", false});
        } catch (const TransferError& e) {
            return std::string(e.what()) == "El archivo cambió mientras se generaba la transferencia: stat";
        }
        return false;
    });
}

// A build stopped during its encoding ends at the next block, whichever way
// it is stopped, and its shard folder, with what was written, goes to whoever
// takes it; with nobody to take it, it is deleted before the call returns.
TEST(TransferServiceFailures, AStoppedBuildEndsAtTheNextBlockAndHandsItsShardsOver)
{
    const testing::Sandbox sandbox;
    const std::int64_t block = 28'800;
    // Ten blocks leave seven still to do when the build is stopped after three, so a build that
    // ran on would leave visibly more shard files.
    const fs::path path = sandbox.file("ten.bin", std::string(10 * block, 'x'));
    struct Case {
        const char* what;
        bool by_flag;  // else the progress callback throws
        bool taken;
    };
    const Case cases[] = {
        {"the thread's cancel flag, taken", true, true},
        {"the thread's cancel flag, nobody takes it", true, false},
        {"the progress callback throws, taken", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new flag for each case, since one already cancelled would stop the next build at once.
        // The scope is declared after the flag and so ends before it.
        CancelFlag flag;
        const CancelScope scope(flag);
        // Three blocks read and encoded.
        const auto on_progress = [&](std::uint64_t done, std::uint64_t) {
            // Progress counts bytes, so the stop comes at 86,400. With the flag, the callback
            // returns normally and the build has to notice the cancellation itself; otherwise the
            // exception passes straight through create.
            if (done < static_cast<std::uint64_t>(3 * block)) return;
            if (!c.by_flag) throw std::runtime_error("stopped");
            flag.cancel();
        };
        std::vector<fs::path> handed;
        // Left empty, it stands for a caller that doesn't take the folder, and create must then
        // delete it itself.
        TransferService::DiscardFolder discard;
        if (c.taken) discard = [&](const fs::path& folder) { handed.push_back(folder); };
        std::string error;
        try {
            TransferService().create(PreparedPayload{path, "ten.bin", false}, on_progress, discard);
        } catch (const Cancelled&) {
            error = "cancelled";
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The callback's own message has to come out unchanged, and a cancelled flag has to
        // surface as Cancelled, so the caller can tell the two apart.
        EXPECT_EQ(error, c.by_flag ? "cancelled" : "stopped");
        if (!c.taken) {
            EXPECT_TRUE(sandbox.temporaries().empty());
            continue;
        }
        // The folder must be handed over exactly once, and it must be the only temporary entry
        // left.
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(sandbox.temporaries(), handed);
        EXPECT_EQ(shard_files(handed[0]), 3 * 36) << "the block being written, and no other";
        // Whoever takes the folder has to delete it. Here that also matters for the next case,
        // which expects to find no leftovers in the sandbox.
        remove_tree_quietly(handed[0]);
    }
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Round trips through the real pollenwick-export and the real
// pollenwick-receive, and the receiver's refusals, run as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QSize>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/unprivileged.h"
#include "support/video_probe.h"
#include "support/zip_reader.h"
#include "tarnfold/package.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ffv1_available;
using testing::random_bytes;
using testing::read_bytes;
using testing::read_text;
using testing::TempDir;
using testing::ToolOutcome;

constexpr int SHARDS = DATA_SHARDS + MAX_PARITY_SHARDS;

// Three letters at random: deflates to about a quarter.
Bytes letters(std::size_t size, unsigned seed)
{
    // The standard fixes the sequence mt19937 gives for a seed, so a test sees the same bytes on
    // every run and platform.
    std::mt19937 rng(seed);
    Bytes out(size);
    // The remainder is 0, 1 or 2, so it picks one of the three letters and cannot reach the zero
    // byte that ends the literal.
    for (auto& b : out) b = static_cast<std::uint8_t>("acg"[rng() % 3]);
    return out;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    // The length test has to come first: the sizes are unsigned, and with a tail longer than the
    // text the subtraction would wrap round to a huge position.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::path& entry : testing::entries_of(folder)) names.push_back(entry.filename().string());
    // A folder is listed in no fixed order, so the names are sorted by byte and expected lists
    // must be written that way. "report (1).pdf" comes before "report.pdf" because a space (0x20)
    // is less than a dot (0x2E).
    std::sort(names.begin(), names.end());
    return names;
}

// Work folders of runs into `out`.
std::vector<fs::path> work_folders(const fs::path& out)
{
    std::vector<fs::path> found;
    for (const fs::path& entry : testing::entries_of(out)) {
        // Asking rfind to look at position 0 alone makes this a test for the prefix. Only the name
        // is judged here, so a file or a link with such a name would be listed too.
        if (entry.filename().string().rfind(".tarnfold_receive_", 0) == 0) found.push_back(entry);
    }
    return found;
}

// A white 8-bit grey PNG of any size, deflated a row at a time: a picture
// of 81 megapixels in a file of some 80 KB.
void write_white_png(const fs::path& file, std::uint32_t width, std::uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // PNG stores its numbers with the highest byte first, whatever the machine's own order: 9000
    // is 0x2328 and goes out as 00 00 23 28.
    const auto u32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    const auto chunk = [&](const char* type, const std::string& data) {
        // A chunk's length counts its data alone, while the CRC written after it covers the four
        // letters of the type as well. That is why body is joined from both before crc32 sees it.
        u32(png, static_cast<std::uint32_t>(data.size()));
        const std::string body = type + data;
        png += body;
        const auto* bytes = reinterpret_cast<const Bytef*>(body.data());
        u32(png, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(body.size()))));
    };
    std::string header;
    u32(header, width);
    u32(header, height);
    // The length is given because the literal holds zero bytes; built from the pointer alone, the
    // string would end after the first byte and IHDR would be four bytes short.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, no interlace
    chunk("IHDR", header);

    // Zeroing the stream leaves its allocator pointers null, which tells zlib to use its own
    // allocator.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    // Each PNG row starts with a byte naming its filter, so a picture 9000 pixels wide has rows of
    // 9001 bytes. The same row serves for the whole height, as every pixel is white.
    std::string row(width + 1, '\xFF');
    row[0] = 0;  // filter: none
    std::string data;
    char out[65536];
    for (std::uint32_t y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        // Only the last row may finish the stream. Finishing earlier would end the compressed data
        // before the picture is complete, and not finishing at all would leave its tail inside
        // zlib.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A buffer that comes back full may mean zlib has more to give, so the same row is
        // continued until some room is left. By then its input is used up, and after the last row
        // the stream has been ended too.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            data.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", data);
    chunk("IEND", "");
    std::ofstream(file, std::ios::binary) << png;
}

// The smallest sizes the export accepts for each choice (2 pixels per
// module), where its codes still read at every position.
std::string size_for(int codes)
{
    // Two codes sit side by side and so need only the width of two; four need both directions. A
    // count other than 1 or 2 gets the size for four.
    return codes == 1 ? "330x330" : codes == 2 ? "620x330" : "620x620";
}

// Runs the built tools as separate processes. Inputs, exports and received files live in work_,
// while tmp_ and logs_ are handed to each spawned process; tmp_ is kept apart so that a test can
// demand it be empty once a tool has ended. Tests either export real pictures with export_cycle or
// make chosen packets with build and write_pictures, then run the receiver on them.
class ReceiveTest : public ::testing::Test {
protected:
    ToolOutcome run(const char* program, const std::vector<std::string>& args)
    {
        // Starts the tool and waits for it to end. Tests that send a signal need the process id in
        // between, so they call spawn_tool and wait_tool themselves.
        return testing::wait_tool(testing::spawn_tool(program, args, tmp_.path(), logs_.path()), logs_.path());
    }

    ToolOutcome receive(const std::vector<std::string>& args) { return run(POLLENWICK_RECEIVE_PATH, args); }

    // --json --quiet into `out`, which must hold nothing afterwards but the
    // received file; gives the exit status and the summary.
    std::pair<int, json> receive_into(const fs::path& out, std::vector<std::string> inputs)
    {
        // The receiver does not make its output folder: a missing one is refused with status 2, so
        // it must exist before the run.
        fs::create_directories(out);
        std::vector<std::string> args{"--json", "--quiet", "--out", out.string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ToolOutcome result = receive(args);
        EXPECT_TRUE(testing::entries_of(tmp_.path()).empty());
        json summary;
        try {
            summary = json::parse(result.out);
        } catch (const json::exception&) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded and the caller gets a null summary along with the exit status.
            ADD_FAILURE() << "no JSON summary: " << result.out << result.err;
        }
        // Success must leave exactly one entry and failure none, so a work folder left behind is
        // noticed as well. For the same reason `out` must be empty before the call: a file from an
        // earlier run would be counted.
        const std::size_t expected = result.status == 0 ? 1 : 0;
        EXPECT_EQ(testing::entries_of(out).size(), expected) << result.err;
        return {result.status, summary};
    }

    // Exports `files` (written into the work folder) as pictures; gives the
    // export folder, whose manifest lists what every picture shows.
    fs::path export_cycle(const std::string& name, const std::vector<std::pair<std::string, Bytes>>& files,
                          int codes)
    {
        const fs::path out = work_.path() / name;
        std::vector<std::string> args{"--quiet", "--codes", std::to_string(codes), "--size", size_for(codes),
                                      "--out", out.string()};
        // The file names follow the options as plain arguments, in the order of `files`. The test
        // of several files relies on that order when it compares the entries of the zip.
        for (const auto& [file, bytes] : files) args.push_back(work_.write(file, bytes).string());
        const ToolOutcome result = run(POLLENWICK_EXPORT_PATH, args);
        // A failed export is recorded but the path is still returned, so the caller goes on and is
        // likely to report further failures that follow from this one.
        EXPECT_EQ(result.status, 0) << result.err;
        return out;
    }

    static json manifest_of(const fs::path& exported) { return json::parse(read_text(exported / "manifest.json")); }

    // Copies the pictures of an export whose positions `keep` accepts.
    static fs::path copy_pictures(const fs::path& exported, const fs::path& to,
                                  const std::function<bool(const json&)>& keep)
    {
        fs::create_directories(to);
        const json manifest = manifest_of(exported);
        for (const json& position : manifest["positions"]) {
            if (!keep(position)) continue;
            const fs::path file = exported / position["file"].get<std::string>();
            // The subfolder in the manifest's path is dropped and the pictures land side by side
            // under their own names. copy_file refuses to overwrite, so `to` must not already hold
            // them.
            fs::copy_file(file, to / file.filename());
        }
        return to;
    }

    // One picture per packet, each shown as one large code the way the
    // screen shows START, named so that they read in order.
    static void write_pictures(const fs::path& folder, const std::vector<Bytes>& packets, const std::string& prefix)
    {
        fs::create_directories(folder);
        const QrService qr;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const QImage code = qr.generate(packets[i]).convertToFormat(QImage::Format_Grayscale8);
            char name[64];
            // The zeros in front keep the order of the names the same as the order of the packets:
            // p0002 sorts before p0010, while p10 would sort before p2.
            std::snprintf(name, sizeof name, "%s%04zu.png", prefix.c_str(), i);
            // A failed ASSERT returns from this function only; the calling test carries on with
            // the pictures written so far.
            ASSERT_TRUE(FrameComposer::compose_solo(code, QSize(320, 320)).save(QString::fromStdString((folder / name).string())));
        }
    }

    // A transfer built in this process, for packets the export would never make.
    const Transfer& build(const std::string& announced, const Bytes& bytes)
    {
        // The file on disk is numbered by the transfers built so far (payload0, payload1), and the
        // announced name is handed over separately. So a test can announce slashes, control
        // characters or broken UTF-8 that could not be used for the file itself.
        const fs::path path = work_.write("payload" + std::to_string(built_.size()), bytes);
        built_.push_back(transfers_.create(PreparedPayload{path, announced, false}));
        return built_.back();
    }

    // Runs after each test, also when an ASSERT has cut it short, and before the members go, so
    // the transfers in built_ can still be read while their shards are cleaned up.
    ~ReceiveTest() override
    {
        for (const Transfer& t : built_) TransferService::cleanup_shards(&t);
    }

    TempDir work_;
    TempDir tmp_;
    TempDir logs_;
    TransferService transfers_;
    // A deque because build hands out references: adding at the end leaves the elements already
    // there in place, where a vector could move them and leave an earlier `const Transfer&`
    // dangling.
    std::deque<Transfer> built_;
};

// ---- round trips ----------------------------------------------------------

struct Input {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char* label;
    std::vector<std::pair<std::string, std::size_t>> files;  // name, size
    // Chooses letters over random bytes, and with it what is expected: a transfer that is zipped
    // for the journey and unpacked again on arrival.
    bool compressible;
};

// Tests refer to these by index, so the first list of values in INSTANTIATE_TEST_SUITE_P must be
// kept in step: a new entry is not run until its index is added there, and an index past the end
// would read outside the array.
const Input INPUTS[] = {
    {"Empty", {{"empty.bin", 0}}, false},
    {"OneByte", {{"one.bin", 1}}, false},
    {"Bytes28801", {{"block.bin", 28'801}}, false},  // one block and a byte
    {"Compressible", {{"letters.txt", 1'153'434}}, true},  // 1.1 MiB, zipped into 10 blocks
    {"ThreeFiles", {{"notes.txt", 2'000}, {"photo.jpg", 7'500}, {"sheet.csv", 300}}, false},
};

// The parameter is a pair: an index into INPUTS and the number of codes per picture. Five inputs
// with three layouts make fifteen tests.
class RoundTrip : public ReceiveTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RoundTrip, TheReceivedFileIsTheSentOne)
{
    const Input& input = INPUTS[std::get<0>(GetParam())];
    const int codes = std::get<1>(GetParam());
    std::vector<std::pair<std::string, Bytes>> files;
    unsigned seed = 1;
    for (const auto& [name, size] : input.files) {
        // Each file takes the next seed, so files in one transfer differ in content and a mix-up
        // between them would show.
        files.emplace_back(name, input.compressible ? letters(size, seed++) : random_bytes(size, seed++));
    }
    const fs::path exported = export_cycle("export", files, codes);
    const json manifest = manifest_of(exported);
    // Guards the purpose of this input. If the letters were no longer zipped, or shrank to fewer
    // blocks, the round trip could still pass without having tried compression or several groups;
    // nine blocks need at least three groups of four.
    if (input.compressible) {
        ASSERT_EQ(manifest["compression"], COMPRESSION_ZIP);
        ASSERT_GE(manifest["total_blocks"], 9) << "want several groups of four blocks";
    }

    const fs::path out = work_.path() / "received";
    const auto [status, summary] = receive_into(out, {exported.string()});
    ASSERT_EQ(status, 0) << summary.dump(2);
    EXPECT_EQ(summary["status"], "written");
    // One picture was exported for each position in the manifest, so equal counts mean that no
    // picture was passed over or counted twice.
    EXPECT_EQ(summary["pictures"], manifest["positions"].size());
    EXPECT_EQ(summary["invalid"], 0);
    EXPECT_EQ(summary["foreign"], 0);
    EXPECT_EQ(summary["blocks_complete"], manifest["total_blocks"]);
    EXPECT_EQ(summary["short_blocks"], json::array());
    EXPECT_FALSE(summary["name_replaced"]);

    // What the START said, as read from the codes, is what the sender built.
    const json& transfer = summary["transfer"];
    // The manifest is written by the sending side and the summary by the receiving side, so a
    // field that was lost or changed between them shows up here under its own name.
    for (const char* field : {"short_id", "transfer_filename", "transfer_size", "transfer_sha256", "original_filename",
                              "original_size", "original_sha256", "compression", "auto_extract", "total_blocks"}) {
        EXPECT_EQ(transfer[field], manifest[field]) << field;
    }

    if (files.size() == 1) {
        const auto& [name, bytes] = files.front();
        EXPECT_EQ(names_in(out), std::vector<std::string>{name});
        EXPECT_EQ(read_bytes(out / name), bytes);
        // Of the single files only the letters travel as a zip. The checks above already demand
        // the original name and bytes, so here the receiver must also say that it unpacked them.
        EXPECT_EQ(summary["extracted"], input.compressible);
        EXPECT_EQ(summary["size"], bytes.size());
    } else {
        // Several files arrive as one zip that is left packed, so the folder holds the archive
        // alone and its entries are compared with the inputs by position.
        EXPECT_EQ(names_in(out), std::vector<std::string>{std::string(TEMP_ZIP_NAME)});
        const std::vector<testing::ZipEntryInfo> entries = testing::read_zip(out / std::string(TEMP_ZIP_NAME));
        ASSERT_EQ(entries.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(entries[i].name, files[i].first);
            EXPECT_EQ(entries[i].content, std::string(files[i].second.begin(), files[i].second.end()));
        }
    }
}

std::string round_trip_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    // Index 2 with four codes gives "Bytes28801Codes4".
    return std::string(INPUTS[std::get<0>(info.param)].label) + "Codes" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Exports, RoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4), ::testing::Values(1, 2, 4)),
                         round_trip_name);

// ---- missing codes ----------------------------------------------------------

bool shows(const json& position, const std::function<bool(std::int64_t, int)>& shard)
{
    // A position without slots carries no shards and so matches no condition. In the others each
    // slot begins with the block number and the shard number, and one match is enough.
    if (!position.contains("slots")) return false;
    for (const json& slot : position["slots"]) {
        if (shard(slot[0].get<std::int64_t>(), slot[1].get<int>())) return true;
    }
    return false;
}

// A full block has 24 data shards and 12 of parity, and any 24 of these 36 bring it back. The
// cases stand on both sides of that limit, and the last shows that complete data is still not
// enough without the START.
TEST_F(ReceiveTest, TwelveMissingShardsOfEveryBlockAreRebuiltThirteenAreNot)
{
    // Two blocks, the last holding 11 data shards; one code per picture, so
    // leaving out a picture leaves out exactly its shard.
    const Bytes bytes = random_bytes(42'000, 21);
    const fs::path exported = export_cycle("export", {{"two.bin", bytes}}, 1);
    // Picks shards 0, 2, 4 up to 22, which is twelve of the 24 data shards and exactly as many as
    // parity can replace in a full block.
    const auto even = [](std::int64_t, int s) { return s < DATA_SHARDS && s % 2 == 0; };

    struct Case {
        const char* name;
        std::function<bool(const json&)> keep;
        int status;
        json short_blocks;
    };
    const Case cases[] = {
        {"12 data shards of every block", [&](const json& p) { return !shows(p, even); }, 0, json::array()},
        {"13 shards of block 0",
         [&](const json& p) {
             // Shard 1 on top of the twelve even ones makes thirteen lost. Of 36 shards 23 remain,
             // one fewer than the 24 needed, hence the expected pair of block 0 and 1 missing
             // shard.
             return !shows(p, [&](std::int64_t b, int s) { return b == 0 && (even(b, s) || s == 1); });
         },
         1, json::array({{0, 1}})},
        {"all parity and the START",
         [&](const json& p) { return p["kind"] != "START" && !shows(p, [](std::int64_t, int s) { return s >= 24; }); },
         1, json::array()},
    };
    // The index names both folders of a case, so each run starts with an empty output folder. The
    // text check after the loop finds the second case again through the same numbers.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path pictures = copy_pictures(exported, work_.path() / ("pictures" + std::to_string(i)), c.keep);
        const fs::path out = work_.path() / ("out" + std::to_string(i));
        const auto [status, summary] = receive_into(out, {pictures.string()});
        EXPECT_EQ(status, c.status) << summary.dump(2);
        EXPECT_EQ(summary["short_blocks"], c.short_blocks);
        if (status == 0) {
            EXPECT_EQ(read_bytes(out / "two.bin"), bytes);
        }
    }

    // The text summary names the block and what it lacks.
    const fs::path pictures = work_.path() / "pictures1";
    // Repeats the second case without --json, to check what a person would read. Its output folder
    // is still empty, because that run failed and wrote nothing.
    const ToolOutcome text = receive({"--out", (work_.path() / "out1").string(), pictures.string()});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("Still short: block 0 needs 1 more shard (1 shards in all)"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("pollenwick-receive: the input ended with 1 of 2 blocks still short"), std::string::npos)
        << text.err;
}

// ---- codes that must not be used ---------------------------------------------

TEST_F(ReceiveTest, ADamagedCodeAndAnotherTransferAreCountedAndLeftOut)
{
    const Bytes one{0x42};
    const fs::path first = export_cycle("first", {{"one.bin", one}}, 1);
    const Transfer& other = build("other.bin", random_bytes(3'000, 22));
    // All of these are well-formed packets, so the transfer they belong to is the only ground for
    // leaving them out. The 3,000 bytes fill shards 0 and 1 with 1,200 each and put the last 600
    // in shard 2.
    const std::vector<Bytes> second{transfers_.build_start_payload(other),
                                    transfers_.build_shard_payload(other, 0, 0).payload,
                                    transfers_.build_shard_payload(other, 0, 1).payload,
                                    transfers_.build_shard_payload(other, 0, 2).payload,
                                    transfers_.build_end_payload(other)};
    write_pictures(work_.path() / "second", second, "second");

    // Shard 0 of the first transfer with one byte of its data changed: the
    // header's CRC no longer fits.
    const std::string short_id = manifest_of(first)["short_id"];
    // A shard has a fixed size, so the one byte of the file is followed by zeros. Without the
    // change made below, this would be the genuine shard 0 of the first transfer.
    Bytes data(SHARD_SIZE, 0);
    data[0] = 0x42;
    Bytes damaged = TarnfoldBinaryEncoder().encode_shard(testing::hex(short_id), 0, 0, data, false);
    // Changed after encoding, so the header still describes the old data. The offset skips the
    // header and turns the eighth data byte from 0 into 1.
    damaged[HEADER_SIZE + 7] ^= 0x01;
    write_pictures(work_.path() / "damaged", {damaged}, "damaged");

    // The first START, then the other transfer, then all of the first.
    const fs::path out = work_.path() / "out";
    // The order matters: the first START settles which transfer is being received, and only then
    // do the other one's packets count as foreign. The whole export comes last and supplies the
    // shard that the damaged picture failed to give.
    const auto [status, summary] =
        receive_into(out, {(first / "frames" / "000000.png").string(), (work_.path() / "second").string(),
                           (work_.path() / "damaged").string(), first.string()});
    ASSERT_EQ(status, 0) << summary.dump(2);
    EXPECT_EQ(summary["transfer"]["short_id"], short_id);
    EXPECT_EQ(read_bytes(out / "one.bin"), one);
    // Five in all: the START and the END of the other transfer count as foreign, not just its
    // three shards.
    EXPECT_EQ(summary["foreign"], second.size());
    EXPECT_EQ(summary["invalid"], 1);
    EXPECT_EQ(summary["invalid_reasons"], json({{"CRC32 inválido", 1}}));
}

TEST_F(ReceiveTest, ATransferThatFailsItsChecksWritesNothing)
{
    const Bytes bytes = random_bytes(2'000, 23);
    const Transfer& t = build("checked.bin", bytes);
    const TarnfoldBinaryEncoder encoder;
    TransferMetadata rehashed = t.metadata;
    // Both hashes are changed alike because this file is sent uncompressed, so the transferred and
    // the original file are the same bytes. The START stays consistent in itself and is
    // contradicted only by the data.
    rehashed.transfer_sha256 = rehashed.original_sha256 = std::string(64, 'A');
    // Encoded as shards below, these bytes get a header that fits them, so they pass the CRC. What
    // is wrong is only seen against the other shard 0 or against the announced size.
    Bytes other_data(SHARD_SIZE, 7);
    // As many blocks as a START can say: some 120 TB, more than the disk
    // holds, refused before a byte is written.
    TransferMetadata huge = t.metadata;
    huge.total_blocks = 0xFFFFFFFF;
    // The first factor is widened so that the product is worked out in 64 bits: 4,294,967,295
    // blocks of 24 shards of 1,200 bytes are 123,695,058,096,000 bytes, the number in the expected
    // message.
    huge.transfer_size = huge.original_size = std::uint64_t{0xFFFFFFFF} * DATA_SHARDS * SHARD_SIZE;

    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        const char* message;
    };
    // In the first case the 2,000 bytes need two shards and both are given, so the file is
    // complete and only its hash can fail. In the last the shard belongs to block 0xFFFFFFFE, the
    // highest that many blocks allow when counting from 0.
    const Case cases[] = {
        {"a START with another SHA-256",
         {encoder.encode_start(rehashed), transfers_.build_shard_payload(t, 0, 0).payload,
          transfers_.build_shard_payload(t, 0, 1).payload},
         "the received file fails its checks: el SHA-256 del archivo recibido no coincide con el anunciado"},
        {"one shard with two contents",
         {transfers_.build_start_payload(t), transfers_.build_shard_payload(t, 0, 0).payload,
          encoder.encode_shard(t.metadata.transfer_id_bytes, 0, 0, other_data, false)},
         "the transfer contradicts itself: shard inconsistente 0:0"},
        {"a START of 2^32 - 1 blocks",
         {encoder.encode_start(huge),
          encoder.encode_shard(t.metadata.transfer_id_bytes, 0xFFFFFFFE, 0, other_data, false)},
         "the transfer cannot be received here: el archivo anunciado (123695058096000 bytes) no cabe en el disco"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path pictures = work_.path() / ("pictures" + std::to_string(i));
        write_pictures(pictures, c.packets, "p");
        const fs::path out = work_.path() / ("out" + std::to_string(i));
        fs::create_directories(out);
        const ToolOutcome result = receive({"--quiet", "--out", out.string(), pictures.string()});
        // A transfer that is refused exits with 3, which scripts can tell from 1 for input that
        // ended too early and 2 for arguments or inputs that cannot be used.
        EXPECT_EQ(result.status, 3);
        // The line break put in front lets one test cover both situations: the message must be the
        // whole last line, whether or not the log wrote other lines before it.
        EXPECT_TRUE(ends_with("\n" + result.err, "\npollenwick-receive: " + std::string(c.message) + "\n")) << result.err;
        EXPECT_TRUE(testing::entries_of(out).empty());
        EXPECT_TRUE(testing::entries_of(tmp_.path()).empty());
    }
}

// ---- where the file goes ------------------------------------------------------

TEST_F(ReceiveTest, AnnouncedNamesAreMadeSafeInsideTheOutputFolder)
{
    struct Case {
        std::string announced;
        std::string written;  // "" for the fallback name
    };
    // Folders are cut off, while a control character or broken byte becomes an underscore and
    // direction marks vanish. Only the leading dot of "..config" is replaced, which is enough to
    // unhide it. The long name is cut to 251 letters plus ".txt", 255 bytes in all, the usual
    // limit of file systems, with its ending kept.
    const Case cases[] = {
        {"../../x", "x"},
        {"a/b", "b"},
        {"a\\b.txt", "b.txt"},
        {"..", ""},
        {"dir/", ""},
        {"tab\there.txt", "tab_here.txt"},
        {"bad\xFFutf8.txt", "bad_utf8.txt"},
        {std::string(300, 'n') + ".txt", std::string(251, 'n') + ".txt"},
        // Hidden from a listing, or passing for another kind of file.
        {".bash_profile", "_bash_profile"},
        {"..config", "_.config"},
        {"invoice_\u202Efdp.exe", "invoice_fdp.exe"},
        {"\u2066notes\u2069 \u202Dplain\u202C.txt", "notes plain.txt"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.announced);
        // An empty file: its START is the whole transfer.
        const Transfer& t = build(c.announced, Bytes{});
        const fs::path pictures = work_.path() / ("start" + std::to_string(i));
        write_pictures(pictures, {transfers_.build_start_payload(t)}, "start");
        // Placed some levels down so that a name which climbs out would land inside the work
        // folder, where the checks after the loop can see it.
        const fs::path out = work_.path() / "deep" / "down" / ("out" + std::to_string(i));
        const auto [status, summary] = receive_into(out, {pictures.string()});
        ASSERT_EQ(status, 0) << summary.dump(2);
        // The fallback carries the short id of the transfer, so it has to be worked out for each
        // case.
        const std::string written = c.written.empty() ? "received-" + t.short_id : c.written;
        EXPECT_EQ(names_in(out), std::vector<std::string>{written});
        EXPECT_EQ(summary["file"], (out / written).string());
        EXPECT_TRUE(summary["name_replaced"]);
        // JSON text must be UTF-8, so the raw byte FF could not appear in the summary. Passing the
        // expected name through a QString gives it the form such a byte takes once converted.
        EXPECT_EQ(summary["announced_name"], qstr(c.announced).toStdString()) << "as the sender gave it";
    }
    // Seen from deep/down/out0, "../../x" means deep/x, so deep may hold nothing but down. The
    // next check looks one level higher still.
    EXPECT_EQ(names_in(work_.path() / "deep"), std::vector<std::string>{"down"});
    EXPECT_FALSE(fs::exists(work_.path() / "x"));

    const Transfer& t = build("tab\there.txt", Bytes{});
    write_pictures(work_.path() / "said", {transfers_.build_start_payload(t)}, "start");
    const ToolOutcome said = receive({"--quiet", "--out", (work_.path() / "deep").string(), (work_.path() / "said").string()});
    EXPECT_EQ(said.status, 0);
    // Compared in full, as --quiet leaves this warning as the only output on stderr. The tab is
    // shown as a space in the message but becomes an underscore in the file's name.
    EXPECT_EQ(said.err,
              "pollenwick-receive: the announced name 'tab here.txt' is not a safe file name; writing it as "
              "'tab_here.txt'\n");
    // The name said is the one taken, next to the first.
    const ToolOutcome again =
        receive({"--quiet", "--out", (work_.path() / "deep").string(), (work_.path() / "said").string()});
    EXPECT_EQ(again.status, 0);
    // The first run took tab_here.txt, so the number goes in before the ending, and the warning
    // must give this final name and not the one first tried.
    EXPECT_EQ(again.err,
              "pollenwick-receive: the announced name 'tab here.txt' is not a safe file name; writing it as "
              "'tab_here (1).txt'\n");
}

TEST_F(ReceiveTest, NamesFromTheSenderCannotSteerTheTerminal)
{
    // A window title, a colour, the one-byte CSI of C1 and a right-to-left override.
    const std::string announced = "\x1b]0;owned\x07\x1b[31mred\xC2\x9B" "0m\u202Etxt.exe";
    const Transfer& t = build(announced, Bytes{});
    const fs::path pictures = work_.path() / "start";
    write_pictures(pictures, {transfers_.build_start_payload(t)}, "start");
    const fs::path out = work_.path() / "out";
    fs::create_directories(out);
    // Run without --quiet so that the log lines and the summary are printed too, not just the
    // warning.
    const ToolOutcome result = receive({"--out", out.string(), pictures.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string all = result.out + result.err;
    // Every line that names it: the log's, the warning and the summary.
    for (const char* line : {"Recibiendo transferencia", "Archivo recibido verificado", "is not a safe file name",
                             "Transfer "}) {
        // Comes before the search for raw bytes because that search would also pass on output that
        // never mentions the name.
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    }
    for (const std::string raw : {"\x1b", "\x07", "\xC2\x9B", "\u202E"}) {
        // The bytes are printed in hex since most of them would be invisible, or would act on the
        // terminal, in the failure message itself.
        EXPECT_EQ(all.find(raw), std::string::npos)
            << to_hex_upper(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()) << "\n" << all;
    }
    EXPECT_NE(all.find("]0;owned"), std::string::npos) << "the rest of the name is still shown";
}

TEST_F(ReceiveTest, AnExistingFileIsNeverReplaced)
{
    const Bytes bytes = random_bytes(500, 24);
    const Transfer& t = build("report.pdf", bytes);
    const fs::path pictures = work_.path() / "pictures";
    // 500 bytes fit into a single shard, so the START and shard 0 are the whole transfer.
    write_pictures(pictures, {transfers_.build_start_payload(t), transfers_.build_shard_payload(t, 0, 0).payload}, "p");
    const fs::path out = work_.path() / "out";
    fs::create_directories(out);
    work_.write("out/report.pdf", "mine");
    // The same pictures are received twice. The first run finds report.pdf taken and uses (1); the
    // second finds that taken as well and moves on to (2).
    for (const char* expected : {"report (1).pdf", "report (2).pdf"}) {
        const ToolOutcome result = receive({"--quiet", "--out", out.string(), pictures.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_bytes(out / expected), bytes);
    }
    EXPECT_EQ(read_text(out / "report.pdf"), "mine");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
}

// ---- other inputs -------------------------------------------------------------

TEST_F(ReceiveTest, JpegPicturesAndUnreadableOnes)
{
    const Bytes bytes = random_bytes(3'000, 25);
    const Transfer& t = build("photo.bin", bytes);
    const fs::path pngs = work_.path() / "pngs";
    write_pictures(pngs, {transfers_.build_start_payload(t), transfers_.build_shard_payload(t, 0, 0).payload,
                          transfers_.build_shard_payload(t, 0, 1).payload, transfers_.build_shard_payload(t, 0, 2).payload},
                   "p");
    const fs::path jpegs = work_.path() / "jpegs";
    fs::create_directories(jpegs);
    for (const fs::path& png : testing::entries_of(pngs)) {
        // The ending is in capitals to check that pictures in a folder are recognised whatever the
        // case of their extension.
        const fs::path jpeg = jpegs / png.filename().replace_extension(".JPG");
        ASSERT_TRUE(QImage(QString::fromStdString(png.string())).save(QString::fromStdString(jpeg.string()), "JPEG", 90));
    }
    work_.write("jpegs/broken.jpeg", "not a picture");
    work_.write("jpegs/notes.txt", "not read at all");

    const fs::path out = work_.path() / "out";
    const auto [status, summary] = receive_into(out, {jpegs.string()});
    ASSERT_EQ(status, 0) << summary.dump(2);
    EXPECT_EQ(read_bytes(out / "photo.bin"), bytes);
    // Four good pictures and broken.jpeg. The broken one is counted and does not stop the run,
    // while notes.txt is not counted because its ending is not that of a picture.
    EXPECT_EQ(summary["pictures"], 5);
    EXPECT_EQ(summary["unreadable_pictures"], 1);
}

TEST_F(ReceiveTest, PicturesAndVideosOverThePixelCapAreNotDecoded)
{
    const Bytes bytes = random_bytes(3'000, 30);
    const Transfer& t = build("capped.bin", bytes);
    const fs::path pictures = work_.path() / "pictures";
    write_pictures(pictures,
                   {transfers_.build_start_payload(t), transfers_.build_shard_payload(t, 0, 0).payload,
                    transfers_.build_shard_payload(t, 0, 1).payload, transfers_.build_shard_payload(t, 0, 2).payload},
                   "p");
    // 81 megapixels in some 80 KB of file.
    const fs::path huge = pictures / "p9999.png";
    // 9000 x 9000 is 81,000,000 pixels, over the limit of 67,108,864. The picture sits among four
    // good ones, which must still be enough for the transfer.
    write_white_png(huge, 9000, 9000);

    const fs::path out = work_.path() / "out";
    const auto [status, summary] = receive_into(out, {pictures.string()});
    ASSERT_EQ(status, 0) << summary.dump(2);
    EXPECT_EQ(read_bytes(out / "capped.bin"), bytes);
    EXPECT_EQ(summary["pictures"], 5);
    EXPECT_EQ(summary["unreadable_pictures"], 1);
    // Alone it gives nothing, and says why.
    fs::create_directories(work_.path() / "again");
    const ToolOutcome skipped = receive({"--quiet", "--out", (work_.path() / "again").string(), huge.string()});
    // A skipped picture is not an error in itself. The run ends with 1 because nothing readable
    // was left, the same status as for any input that ends too soon.
    EXPECT_EQ(skipped.status, 1);
    EXPECT_NE(skipped.err.find("pollenwick-receive: skipping picture " + huge.string() +
                               ": 9000x9000 pixels, more than the 67108864 (8192x8192) the receiver decodes\n"),
              std::string::npos)
        << skipped.err;

    // A video whose frames are as large is refused before any is read.
    const fs::path video = work_.path() / "huge.avi";
    {
        // The inner scope ends the writer's life, which closes the file before the receiver opens
        // it. At 8200 x 8200 the frames have 67,240,000 pixels, just over the limit.
        cv::VideoWriter writer(video.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 1,
                               cv::Size(8200, 8200), false);
        ASSERT_TRUE(writer.isOpened());
        writer.write(cv::Mat(8200, 8200, CV_8UC1, cv::Scalar(255)));
    }
    const ToolOutcome refused = receive({"--quiet", "--out", out.string(), "--video", video.string()});
    // Unlike a single picture, which is skipped, a video that is too large leaves no input at all
    // and counts as one that cannot be read.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("pollenwick-receive: cannot read video " + video.string() +
                               ": frames of 8200x8200 pixels, more than the 67108864 (8192x8192) the receiver decodes"),
              std::string::npos)
        << refused.err;
}

// A recording of the screen: the grid sits below the playback strip, off
// the picture's halves, where cells read alone must still be found.
TEST_F(ReceiveTest, AScreenRecordingWithTheGridOffCentreIsRead)
{
    const Bytes bytes = random_bytes(100'000, 31);
    const Transfer& t = build("screen.bin", bytes);
    const PlaybackSequence sequence(transfers_.scheduler_for(t, 4));
    FrameComposer composer(sequence, t, transfers_, QrService());
    const fs::path shots = work_.path() / "shots";
    fs::create_directories(shots);
    for (long index = 0; index < sequence.length(); ++index) {
        // Burst positions are left out, so the recording holds only the remaining ones and they
        // must carry the whole file.
        if (sequence.is_burst_at(index)) continue;
        QImage screen(1920, 1080, QImage::Format_RGB888);
        screen.fill(QColor("#F5F5F7"));
        QPainter painter(&screen);
        painter.fillRect(20, 20, 1880, 26, QColor("#2F80ED"));  // the step bar
        // The grid takes up rows 76 to 1068, so its middle lies at 572 while the screen's is at
        // 540. Cutting the picture in half from top to bottom would therefore cut through the
        // codes and not between them. From left to right it is centred: 29 + 931 = 960.
        painter.drawImage(29, 76, composer.compose_position(index, QSize(1862, 992)));
        // The painter must let go of the image before it is saved further down, while the painter
        // itself is still in scope.
        painter.end();
        char name[32];
        std::snprintf(name, sizeof name, "%04ld.png", index);
        ASSERT_TRUE(screen.save(QString::fromStdString((shots / name).string())));
    }
    const fs::path out = work_.path() / "out";
    const auto [status, summary] = receive_into(out, {shots.string()});
    ASSERT_EQ(status, 0) << summary.dump(2);
    EXPECT_EQ(read_bytes(out / "screen.bin"), bytes);
}

TEST_F(ReceiveTest, TheExportedVideo)
{
    // FFV1 depends on how OpenCV was built, so a machine without it skips the test and does not
    // fail it.
    if (!ffv1_available(work_.path())) GTEST_SKIP() << "OpenCV offers no FFV1 writer here";
    const Bytes bytes = random_bytes(2'000, 26);
    const fs::path in = work_.write("clip.bin", bytes);
    // Each number of codes has its own layout and smallest size, so each gets its own video and
    // its own empty output folder.
    for (const int codes : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(codes) + " codes");
        const fs::path video = work_.path() / ("cycle" + std::to_string(codes) + ".mkv");
        const ToolOutcome exported =
            run(POLLENWICK_EXPORT_PATH, {"--quiet", "--codes", std::to_string(codes), "--size", size_for(codes),
                                         "--video-fps", "10", "--video", video.string(), in.string()});
        ASSERT_EQ(exported.status, 0) << exported.err;

        const fs::path out = work_.path() / ("out" + std::to_string(codes));
        const auto [status, summary] = receive_into(out, {"--video", video.string()});
        ASSERT_EQ(status, 0) << summary.dump(2);
        EXPECT_EQ(read_bytes(out / "clip.bin"), bytes);
    }
}

// ---- refusals and interruption ---------------------------------------------------

TEST_F(ReceiveTest, BadArgumentsAndInputsThatCannotBeOpenedExitWithTwo)
{
    const std::string out = (work_.path() / "out").string();
    fs::create_directories(out);
    const std::string empty_folder = (work_.path() / "empty").string();
    fs::create_directories(empty_folder);
    // A file that is not a picture makes sure the folder is refused for what it lacks and not
    // merely for being empty.
    work_.write("empty/readme.txt", "no pictures here");
    const std::string text = work_.write("text.mkv", "not a video").string();
    // Needs only to exist: the cases that use it are refused for their options or their output
    // folder, so its contents do not matter.
    const std::string picture = work_.write("p.png", "whatever").string();

    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"no input", {"--out", out}, "give --camera N, --video FILE or picture files and folders"},
        {"two inputs", {"--camera", "0", picture}, "give one input"},
        {"unknown option", {"--speed", "3", picture}, "unknown option '--speed'"},
        {"camera not a number", {"--camera", "front"}, "--camera expects a whole number"},
        {"no threads", {"--threads", "0", picture}, "--threads expects a whole number from 1 to 64"},
        {"option without value", {picture, "--out"}, "--out needs a value"},
        {"missing picture", {"--out", out, (work_.path() / "gone.png").string()}, "no such picture or folder"},
        {"folder without pictures", {"--out", out, empty_folder}, "no PNG or JPEG pictures in folder"},
        {"missing output folder", {"--out", (work_.path() / "nowhere").string(), picture}, "does not exist"},
        {"output is a file", {"--out", text, picture}, "does not exist"},
        {"missing video", {"--out", out, "--video", (work_.path() / "gone.mkv").string()}, "no such video file"},
        {"not a video", {"--out", out, "--video", text}, "cannot open video"},
        {"no such camera", {"--out", out, "--camera", "99"}, "cannot open camera 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolOutcome result = receive(c.args);
        EXPECT_EQ(result.status, 2);
        // FFmpeg may say more about a file that is no video; ours is one line, the last.
        const std::size_t ours = result.err.rfind("pollenwick-receive: ");
        ASSERT_NE(ours, std::string::npos) << result.err;
        EXPECT_TRUE(ours == 0 || result.err[ours - 1] == '\n') << result.err;
        // A bad command line adds the usage line and a hint after it.
        const std::size_t end = result.err.find('\n', ours);
        // If the line break were missing, npos + 1 would be 0 and rest would be all of stderr,
        // which is not empty, so the check below would fail as it should.
        const std::string rest = result.err.substr(end + 1);
        EXPECT_TRUE(rest.empty() || rest.rfind("Usage: pollenwick-receive ", 0) == 0) << result.err;
        EXPECT_NE(result.err.find(c.message, ours), std::string::npos) << result.err;
        // Errors go to stderr alone, so a script that reads stdout gets nothing it could mistake
        // for a result.
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(testing::entries_of(out).empty());
        EXPECT_TRUE(testing::entries_of(tmp_.path()).empty());
    }

    const ToolOutcome help = receive({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: pollenwick-receive", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
    const ToolOutcome version = receive({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, tarnfold::version_text("pollenwick-receive"));
}

TEST_F(ReceiveTest, LinksBackUpAFolderAreNotWalkedAndASignalEndsTheRun)
{
    const Bytes bytes = random_bytes(5'000, 28);
    const fs::path exported = export_cycle("export", {{"looped.bin", bytes}}, 4);
    // Followed, two links to "." double the walk at every level.
    fs::create_directory_symlink(".", exported / "again");
    fs::create_directory_symlink(".", exported / "frames" / "and_again");

    const fs::path out = work_.path() / "out";
    fs::create_directories(out);
    // Given a time limit of its own because a walk that followed the links would grow with every
    // level and might not end in reasonable time.
    const ToolOutcome whole = testing::wait_tool(
        testing::spawn_tool(POLLENWICK_RECEIVE_PATH, {"--json", "--quiet", "--out", out.string(), exported.string()},
                            tmp_.path(), logs_.path()),
        logs_.path(), std::chrono::seconds(120));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(read_bytes(out / "looped.bin"), bytes);
    // Equal counts show that each picture was taken once and none a second time by way of a link.
    EXPECT_EQ(json::parse(whole.out)["pictures"], manifest_of(exported)["positions"].size());

    // The folder a few hundred times keeps the threads decoding for minutes;
    // the signal comes once the run has begun (its work folder is there).
    const fs::path later = work_.path() / "later";
    fs::create_directories(later);
    std::vector<std::string> args{"--quiet", "--out", later.string()};
    for (int i = 0; i < 300; ++i) args.push_back(exported.string());
    const pid_t pid = testing::spawn_tool(POLLENWICK_RECEIVE_PATH, args, tmp_.path(), logs_.path());
    // The result is kept and checked only after the process has been stopped and waited for. An
    // ASSERT at this point would leave the test with the receiver still running.
    const bool began =
        testing::wait_in_folder(later, [&] { return !work_folders(later).empty(); }, std::chrono::seconds(60));
    kill(pid, SIGTERM);
    const ToolOutcome stopped = testing::wait_tool(pid, logs_.path(), std::chrono::seconds(20));
    EXPECT_TRUE(began);
    // The shell's way of reporting an end by signal: SIGTERM is 15, so 143 is expected.
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_NE(stopped.err.find("interrupted; nothing written"), std::string::npos) << stopped.err;
    EXPECT_TRUE(testing::entries_of(later).empty());
    EXPECT_TRUE(testing::entries_of(tmp_.path()).empty());
}

TEST_F(ReceiveTest, TheNextRunRemovesTheWorkFolderOfAKilledOneAndNothingElse)
{
    const Bytes bytes = random_bytes(5'000, 29);
    const fs::path exported = export_cycle("export", {{"after.bin", bytes}}, 4);
    const fs::path out = work_.path() / "out";
    fs::create_directories(out);

    // Killed outright while it reads, its folder locked: nothing of it can
    // remove the folder.
    std::vector<std::string> args{"--quiet", "--out", out.string()};
    for (int i = 0; i < 300; ++i) args.push_back(exported.string());
    const pid_t pid = testing::spawn_tool(POLLENWICK_RECEIVE_PATH, args, tmp_.path(), logs_.path());
    // Waits for the lock file as well as the folder, since the kill is meant to hit a run that has
    // already set up its lock.
    const bool began = testing::wait_in_folder(
        out,
        [&] {
            const std::vector<fs::path> found = work_folders(out);
            return !found.empty() && fs::exists(found.front() / ".tarnfold.lock");
        },
        std::chrono::seconds(60));
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so the receiver gets no chance to tidy up, and wait_tool reports
    // 128 + 9 = 137.
    EXPECT_EQ(testing::wait_tool(pid, logs_.path(), std::chrono::seconds(20)).status, 128 + SIGKILL);
    ASSERT_TRUE(began);
    const std::vector<fs::path> killed = work_folders(out);
    // Exactly one leftover must be there, or the check that the next run removes it would prove
    // nothing.
    ASSERT_EQ(killed.size(), 1u);

    // What the next run must leave alone.
    const fs::path live = out / ".tarnfold_receive_Live12";
    fs::create_directory(live);
    // An flock belongs to this opening of the file, so the receiver, opening it anew, finds it
    // taken even though the test started both. The descriptor has to stay open until the checks
    // are done, as closing it frees the lock.
    const int lock = ::open((live / ".tarnfold.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // Shares the prefix with real work folders but not the form of what follows. It has no lock
    // either, so its name is the only thing that can save it.
    const fs::path near_miss = out / ".tarnfold_receive_my-notes";
    fs::create_directory(near_miss);
    work_.write("out/.tarnfold_receive_my-notes/notes.txt", "mine");
    const fs::path elsewhere = work_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    work_.write("elsewhere/keep.txt", "mine");
    const fs::path link = out / ".tarnfold_receive_Lnk123";
    // Deleting through the link would empty the folder it leads to, so both the link and keep.txt
    // behind it are checked afterwards.
    fs::create_directory_symlink(elsewhere, link);
    const fs::path file = work_.write("out/.tarnfold_receive_Fil123", "mine");
    // Another user's, its lock free; only root can make one.
    const fs::path others = out / ".tarnfold_receive_Oth123";
    fs::create_directory(others);
    work_.write("out/.tarnfold_receive_Oth123/.tarnfold.lock", "");
    // Without root the owner cannot be changed. The folder then remains the test's own with a free
    // lock, and nothing is claimed below about whether it survives.
    const bool others_made =
        ::geteuid() == 0 && ::lchown(others.c_str(), testing::UNPRIVILEGED_ID, testing::UNPRIVILEGED_ID) == 0;

    const ToolOutcome next = receive({"--quiet", "--out", out.string(), exported.string()});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(read_bytes(out / "after.bin"), bytes);
    EXPECT_FALSE(fs::exists(killed.front())) << "its lock died with it";
    struct Kept {
        const char* what;
        fs::path path;
    };
    const Kept kept[] = {
        {"held by a running process", live / ".tarnfold.lock"},
        {"a name this tool never gives", near_miss / "notes.txt"},
        {"a link with such a name", link},
        {"what the link leads to", elsewhere / "keep.txt"},
        {"a file, not a folder", file},
    };
    // symlink_status looks at the link itself. A plain exists would follow it and so judge the
    // target and not the link.
    for (const Kept& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(k.path))) << k.what;
    if (others_made) {
        EXPECT_TRUE(fs::exists(others)) << "another user's";
    }
    ::close(lock);
}

TEST_F(ReceiveTest, InterruptionLeavesNothingBehind)
{
    // Without its START the transfer never completes; its shards are read
    // over and over.
    const Transfer& t = build("long.bin", random_bytes(3'000, 27));
    const fs::path pictures = work_.path() / "pictures";
    // The 3,000 bytes need three shards and only two are shown, so the data stays incomplete
    // besides the missing START.
    write_pictures(pictures, {transfers_.build_shard_payload(t, 0, 0).payload, transfers_.build_shard_payload(t, 0, 1).payload},
                   "p");
    // One thread and 2,000 passes over the folder stretch the run so that it is still reading when
    // the signal comes.
    std::vector<std::string> args{"--quiet", "--threads", "1", "--out", (work_.path() / "out").string()};
    for (int i = 0; i < 2'000; ++i) args.push_back(pictures.string());
    fs::create_directories(work_.path() / "out");

    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const pid_t pid = testing::spawn_tool(POLLENWICK_RECEIVE_PATH, args, tmp_.path(), logs_.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The first entry in the output folder is the sign that the run has begun. The deadline
        // stops a receiver that fails at the start from holding the test for ever; the checks on
        // its exit then tell.
        while (testing::entries_of(work_.path() / "out").empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, signal);
        const ToolOutcome result = testing::wait_tool(pid, logs_.path());
        // 130 for SIGINT (2) and 143 for SIGTERM (15). Both rounds share one output folder, so the
        // first must leave it empty for the wait in the second to mean anything.
        EXPECT_EQ(result.status, 128 + signal) << result.err;
        EXPECT_NE(result.err.find("interrupted; nothing written"), std::string::npos) << result.err;
        EXPECT_TRUE(testing::entries_of(work_.path() / "out").empty());
        EXPECT_TRUE(testing::entries_of(tmp_.path()).empty());
    }
}

TEST_F(ReceiveTest, APictureTiledWithFinderPatternsHoldsNoSignalUp)
{
    // 1,600 finder patterns: zxing looks at their triples for tens of
    // seconds in a single read of the picture.
    QImage tiled(4096, 4096, QImage::Format_Grayscale8);
    tiled.fill(Qt::white);
    {
        QPainter painter(&tiled);
        constexpr int module = 8;
        // Steps of 102 from 20, as long as the 56 pixels of a pattern fit, give 40 positions each
        // way and so 40 x 40 = 1,600 patterns.
        for (int y = 20; y + 7 * module < 4096; y += 102) {
            for (int x = 20; x + 7 * module < 4096; x += 102) {
                // Three squares of 7, 5 and 3 modules painted over one another make a finder
                // pattern: a line through its middle crosses dark and light in the ratio 1:1:3:1:1
                // that QR readers look for.
                painter.fillRect(x, y, 7 * module, 7 * module, Qt::black);
                painter.fillRect(x + module, y + module, 5 * module, 5 * module, Qt::white);
                painter.fillRect(x + 2 * module, y + 2 * module, 3 * module, 3 * module, Qt::black);
            }
        }
    }
    const fs::path pictures = work_.path() / "tiled";
    fs::create_directories(pictures);
    ASSERT_TRUE(tiled.save(QString::fromStdString((pictures / "tiled.png").string())));
    const fs::path out = work_.path() / "out";
    fs::create_directories(out);

    const pid_t pid = testing::spawn_tool(POLLENWICK_RECEIVE_PATH, {"--quiet", "--out", out.string(), pictures.string()},
                                          tmp_.path(), logs_.path());
    ASSERT_TRUE(testing::wait_in_folder(out, [&] { return !work_folders(out).empty(); }, std::chrono::seconds(60)));
    // Well inside that read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    // Ten seconds is less than the read itself would take, so a receiver that looked for the
    // signal only between pictures would not end in time.
    const ToolOutcome result = testing::wait_tool(pid, logs_.path(), std::chrono::seconds(10));
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
    EXPECT_NE(result.err.find("interrupted; nothing written"), std::string::npos) << result.err;
    EXPECT_TRUE(testing::entries_of(out).empty());
    EXPECT_TRUE(testing::entries_of(tmp_.path()).empty());
}

}  // namespace
}  // namespace tarnfold

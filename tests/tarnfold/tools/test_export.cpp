// SPDX-License-Identifier: AGPL-3.0-or-later
// Runs the built pollenwick-export as a user would and checks what it leaves.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/bytes.h"
#include "support/packet_fields.h"
#include "support/qr_decode.h"
#include "support/qt_sha256.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/video_probe.h"
#include "tarnfold/package.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/erasure_coding_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/transfer/transfer_service.h"
#include "png_file.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Outcome = testing::ToolOutcome;
using testing::ffv1_available;
using testing::random_bytes;
using testing::read_bytes;
using testing::read_text;
using testing::TempDir;
using testing::wait_tool;

// ---- running the tool ----------------------------------------------------

pid_t spawn_tool(const std::vector<std::string>& args, const fs::path& tmp, const fs::path& logs)
{
    // The child is still running when this returns, so the caller must pass the pid to
    // wait_tool(). The interruption tests call this directly instead of run_tool() because they
    // need the pid to send a signal.
    return testing::spawn_tool(POLLENWICK_EXPORT_PATH, args, tmp, logs);
}

// Every run gets its own temporary folder, which must be empty afterwards.
class ExportTest : public ::testing::Test {
protected:
    // Runs the tool to its end. The same logs folder goes to both calls, since the wait collects
    // the outcome from where the child was told to put its output.
    Outcome run_tool(const std::vector<std::string>& args)
    {
        return wait_tool(spawn_tool(args, tmp_.path(), logs_.path()), logs_.path());
    }

    // Lists names directly inside tmp_, without descending: a folder left behind shows as its own
    // name, whatever it holds.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Inputs and requested outputs live here, apart from tmp_, so leftovers() sees none of them
    // and an empty tmp_ is a meaningful check even after a successful export.
    TempDir work_;
    TempDir tmp_;
    TempDir logs_;
};

// Counts line ends, not lines: "a\nb" gives 1. A message that lacks its final newline therefore
// fails a check for exactly one line.
int line_count(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---- what a phone would read ----------------------------------------------

// The frame as a camera might see it: twice as large and turned by 2 degrees.
QImage as_seen_by_phone(const QImage& frame)
{
    // Turning leaves four corners the frame does not cover. The alpha channel keeps them
    // transparent, so the white below shows through. A 640 pixel square becomes about 1324 pixels
    // wide: 1280 × (cos 2° + sin 2°).
    const QImage turned = frame.convertToFormat(QImage::Format_ARGB32)
                              .transformed(QTransform().scale(2, 2).rotate(2), Qt::SmoothTransformation);
    QImage seen(turned.size(), QImage::Format_RGB888);
    // A new QImage holds uninitialised pixels. White also continues the light margin around the
    // codes, where dark corners could disturb the reader.
    seen.fill(Qt::white);
    QPainter painter(&seen);
    painter.drawImage(0, 0, turned);
    return seen;
}

using testing::packet_less;

// check_picture() compares the result directly with a list sorted by packet_less, so the quick
// whole-frame match succeeds only when the packets come back in that order.
std::vector<Bytes> decode_all(const QImage& image)
{
    return testing::decode_codes(image);
}

// Empty when the picture shows exactly `wanted` (one packet per slot, in
// slot order; a solo picture has one), else what went wrong. ZXing reports a
// packet shown in two cells once, and its multi-code search can miss one of
// several codes that each read fine alone, so when the whole frame does not
// give every packet, each cell must read as its own packet.
std::string check_picture(const QImage& frame, const std::vector<Bytes>& wanted, int codes, QSize area)
{
    // The size comes first because the cell rectangles below are worked out from `area`, not from
    // the picture. A picture that failed to load is a null image of size 0x0 and is reported here
    // too.
    if (frame.size() != area) return "picture is not the export size";
    // This first attempt compares sets of packets and says nothing about which cell showed which.
    // A packet wanted in two slots is in `sorted` twice but decoded once, so such a frame goes on
    // to the cell-by-cell check.
    const std::vector<Bytes> decoded = decode_all(as_seen_by_phone(frame));
    std::vector<Bytes> sorted = wanted;
    std::sort(sorted.begin(), sorted.end(), packet_less);
    if (decoded == sorted) return "";
    // A packet that belongs to no slot is an error at once, while a missing one only leads to the
    // closer look below. The search needs the same ordering that sorted the list.
    for (const Bytes& packet : decoded) {
        if (!std::binary_search(sorted.begin(), sorted.end(), packet, packet_less)) return "shows a packet of no slot";
    }
    // A solo picture is not laid out in grid cells, so there is nothing to crop and the failed
    // attempt on the whole picture is final.
    if (wanted.size() == 1) return "its code does not read";
    const GridGeometry grid = grid_geometry(area, codes);
    for (std::size_t slot = 0; slot < wanted.size(); ++slot) {
        // The cell is widened by the spacing on each side to keep light margin around its code. It
        // is then clipped to the frame, because QImage::copy() fills anything outside the picture
        // with pixel value 0, which is black in a grey picture.
        const QRect around =
            grid.cell_rect(static_cast<int>(slot)).adjusted(-QR_SPACING, -QR_SPACING, QR_SPACING, QR_SPACING);
        // Comparing with a list of one demands that the crop shows this slot's packet and no
        // other, so here a packet in the wrong cell is caught.
        if (decode_all(as_seen_by_phone(frame.copy(around.intersected(frame.rect())))) !=
            std::vector<Bytes>{wanted[slot]}) {
            return "the code of slot " + std::to_string(slot) + " does not read";
        }
    }
    return "";
}

// The bytes the transfer was built from, and the packets it must produce.
class ExpectedPackets {
public:
    // The metadata must already hold the transfer identifier read from the START picture: shard()
    // puts it into each packet, and without it no comparison could match.
    ExpectedPackets(Bytes transfer_bytes, TransferMetadata metadata)
        : bytes_(std::move(transfer_bytes)), metadata_(std::move(metadata))
    {
    }

    // Builds the packet for one shard, encoding its whole block on first use and keeping the
    // result. The index counts data shards first and parity after them, so anything from
    // DATA_SHARDS up is passed to the encoder as parity. An index beyond what the codec returns
    // would read outside the vector.
    Bytes shard(std::int64_t block, int shard) const
    {
        auto found = blocks_.find(block);
        if (found == blocks_.end()) {
            std::vector<Bytes> data;
            for (int s = 0; s < DATA_SHARDS; ++s) {
                // Shards follow one another through the file without gaps. With 28,801 bytes,
                // shard 0 of block 1 begins at 28,800 and gets the single last byte; shard 1 of
                // that block begins past the end.
                const std::size_t begin = static_cast<std::size_t>(block * DATA_SHARDS + s) * SHARD_SIZE;
                // Zeros fill whatever the file does not reach. The parity is computed over this
                // padding, so it has to be the same padding the tool uses or the parity packets
                // would differ.
                Bytes piece(SHARD_SIZE, 0);
                // Without this test the unsigned subtraction below would wrap round for a shard
                // past the end, and the copy would read outside the file's bytes.
                if (begin < bytes_.size()) {
                    const std::size_t n = std::min<std::size_t>(SHARD_SIZE, bytes_.size() - begin);
                    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(begin), n, piece.begin());
                }
                data.push_back(std::move(piece));
            }
            // The codec works on a complete block, so its full set of shards is stored under the
            // block number and later calls only look one up.
            found = blocks_.emplace(block, codec_.encode(data)).first;
        }
        return encoder_.encode_shard(metadata_.transfer_id_bytes, block, shard,
                                     found->second[static_cast<std::size_t>(shard)], shard >= DATA_SHARDS);
    }
    Bytes start() const { return encoder_.encode_start(metadata_); }
    Bytes end_primary() const { return encoder_.encode_end_primary(metadata_); }
    Bytes end() const { return encoder_.encode_end(metadata_); }

private:
    Bytes bytes_;
    TransferMetadata metadata_;
    ErasureCodingService codec_;
    TarnfoldBinaryEncoder encoder_;
    // Mutable so that the const shard() can add to it. This hidden write is the reason calls from
    // several threads at once are not allowed.
    mutable std::map<std::int64_t, std::vector<Bytes>> blocks_;
};

// Rebuilds the order of positions from the file size and block count alone, independently of the
// tool. The size matters beyond the block count because a partly filled last block has fewer
// useful shards, which the scheduler takes into account.
PlaybackSequence sequence_for(std::int64_t transfer_size, std::int64_t total_blocks, int codes)
{
    const TransferService transfers;
    return PlaybackSequence(FrameScheduler(total_blocks, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS,
                                           codes, transfers.last_block_useful_shards(transfer_size, total_blocks)));
}

// ---- exports of small files, decoded --------------------------------------

struct Input {
    // Becomes part of the test's name through cycle_name(), so it must be unique and made of
    // characters GoogleTest accepts there: no spaces or punctuation.
    const char* label;
    // The order counts: it is the order of the paths on the command line and in the ZIP rebuilt by
    // the test, and it decides the seed of each file's contents.
    std::vector<std::pair<std::string, std::size_t>> files;  // name, size
};

// The suite picks these rows by index, 0 to 2, so a new row runs only once its index is added to
// the values at INSTANTIATE_TEST_SUITE_P.
const Input INPUTS[] = {
    {"Empty", {{"empty.bin", 0}}},
    {"Bytes28801", {{"block.bin", 28'801}}},  // one block and a byte
    {"ThreeFiles", {{"notes.txt", 2'000}, {"photo.jpg", 7'500}, {"sheet.csv", 300}}},
};

// The first parameter is an index into INPUTS, the second the number of codes per frame.
class ExportCycle : public ExportTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Works from the outside in: exit status and messages, then the manifest against a sequence
// computed here, then the file names, and last the packets decoded from the pictures. Steps that
// later ones build on use ASSERT, since comparing packets makes no sense if the transferred bytes
// already differ.
TEST_P(ExportCycle, PicturesManifestAndDecodedPacketsFollowTheSequence)
{
    const Input& input = INPUTS[std::get<0>(GetParam())];
    const int codes = std::get<1>(GetParam());
    const int fps = 12;
    const std::string size = "640x640";

    std::vector<fs::path> paths;
    std::vector<std::string> args{"--quiet", "--codes", std::to_string(codes), "--fps", std::to_string(fps),
                                  "--size", size, "--out", (work_.path() / "out").string()};
    // A different seed for each file gives them different contents, yet the same ones on each run.
    unsigned seed = 1;
    for (const auto& [name, bytes] : input.files) {
        paths.push_back(work_.write(name, random_bytes(bytes, seed++)));
        args.push_back(paths.back().string());
    }

    const Outcome result = run_tool(args);
    ASSERT_EQ(result.status, 0) << result.err;
    // --quiet: nothing but the warning that two or four codes in 640 px get
    // 2 pixels per module (one code gets 3.9).
    EXPECT_EQ(result.err, codes == 1 ? std::string()
                                     : "pollenwick-export: warning: --size 640x640 with " + std::to_string(codes) +
                                           " codes per frame gives fewer than 3 pixels per module; most phones "
                                           "cannot read that\n");
    EXPECT_TRUE(leftovers().empty());

    // The file the transfer carries: the input itself, or the same
    // Pollenwick.zip the tool made, rebuilt here.
    const FileService files;
    // For several files this builds the ZIP a second time, so the test depends on the archive
    // being byte for byte reproducible from the same paths. The hash comparison below confirms it
    // before any packet is checked.
    const PreparedPayload payload = files.prepare_payload(paths);
    const Bytes transfer_bytes = read_bytes(payload.path);
    const std::string transfer_sha = TransferService::sha256_file(payload.path);
    // Only after the bytes and the hash have been taken, since a ZIP made for the payload may be
    // removed here. The name in `payload` is still used below.
    files.cleanup(payload);

    // Const so that a lookup cannot insert a missing key, which operator[] does on a non-const
    // object. The worker threads below also read it at the same time.
    const json manifest = json::parse(read_text(work_.path() / "out" / "manifest.json"));
    EXPECT_EQ(manifest["original_filename"], payload.filename);
    EXPECT_EQ(manifest["transfer_filename"], payload.filename);
    // The original and transfer sizes agree because these inputs are described as the file that
    // travels. AnAutomaticallyZippedInputIsAnnouncedAsTheUsersFile covers the case where they
    // differ.
    EXPECT_EQ(manifest["original_size"], transfer_bytes.size());
    EXPECT_EQ(manifest["transfer_size"], transfer_bytes.size());
    ASSERT_EQ(manifest["transfer_sha256"], transfer_sha) << "the rebuilt ZIP differs from the exported one";
    EXPECT_EQ(manifest["original_sha256"], transfer_sha);
    EXPECT_EQ(manifest["codes"], codes);
    EXPECT_EQ(manifest["fps"], fps);

    const auto total_blocks = manifest["total_blocks"].get<std::int64_t>();
    // Rounds up to whole blocks: 28,801 bytes give (28,801 + 28,799) / 28,800 = 2. An empty file
    // gives 0, raised to 1 because it still travels as one block.
    EXPECT_EQ(total_blocks, std::max<std::int64_t>(1, (transfer_bytes.size() + 28'799) / 28'800));
    const PlaybackSequence sequence = sequence_for(static_cast<std::int64_t>(transfer_bytes.size()), total_blocks, codes);
    // Counted over a sequence of 4 codes whatever `codes` is, so the value stays the same for one
    // input across the three layouts. The estimate after it does use the layout of this run.
    EXPECT_EQ(manifest["total_frames"],
              sequence_for(static_cast<std::int64_t>(transfer_bytes.size()), total_blocks, 4)
                  .scheduler()
                  .all_grid_frames()
                  .size());
    EXPECT_EQ(manifest["estimate_ms"], sequence.estimate_cycle_ms(fps));

    // One picture per position, named in order, and nothing else.
    const fs::path frames = work_.path() / "out" / "frames";
    // The set sorts the names as text, and the leading zeros make that the numerical order, so its
    // first and last entries are the ends of the sequence.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(frames)) names.insert(entry.path().filename().string());
    ASSERT_EQ(names.size(), static_cast<std::size_t>(sequence.length()));
    EXPECT_EQ(*names.begin(), "000000.png");
    char last[32];
    std::snprintf(last, sizeof last, "%06d.png", sequence.length() - 1);
    EXPECT_EQ(*names.rbegin(), last);
    ASSERT_EQ(manifest["positions"].size(), static_cast<std::size_t>(sequence.length()));

    for (int index = 0; index < sequence.length(); ++index) {
        const json& position = manifest["positions"][static_cast<std::size_t>(index)];
        SCOPED_TRACE("position " + std::to_string(index));
        const PositionKind kind = sequence.kind_at(index);
        const bool burst = sequence.is_burst_at(index);
        const auto [step, percent] = sequence.step_at(index);
        EXPECT_EQ(position["index"], index);
        EXPECT_EQ(position["kind"], std::string(position_kind_name(kind)));
        EXPECT_EQ(position["step"], std::string(cycle_step_name(step)));
        EXPECT_EQ(position["percent"], percent);
        EXPECT_EQ(position["burst"], burst);
        EXPECT_EQ(position["delay_ms"], playback_frame_delay_ms(kind, burst, fps));
        char file[32];
        std::snprintf(file, sizeof file, "frames/%06d.png", index);
        EXPECT_EQ(position["file"], file);
        // Control positions have no grid frame and give null, so the manifest must leave both keys
        // out for them. A burst position does have one: it lists the slots of its whole frame
        // although its picture shows a single code.
        if (const QrFrame* frame = sequence.grid_at(index)) {
            EXPECT_EQ(position["frame_index"], frame->frame_index);
            json slots = json::array();
            // Each slot becomes an array of two numbers, so block 1, shard 4 is written as [1,4].
            for (const ShardRef& slot : frame->slots) slots.push_back({slot.block_index, slot.shard_index});
            EXPECT_EQ(position["slots"], slots);
        } else {
            EXPECT_FALSE(position.contains("frame_index"));
            EXPECT_FALSE(position.contains("slots"));
        }
    }

    // Decode what every picture shows. The START packet gives the transfer
    // identifier; everything else must then match byte for byte.
    const auto picture = [&](int index) {
        // The manifest's path starts with "frames/", seven characters that are cut off because
        // `frames` already names that folder. A file that cannot be loaded gives a null image,
        // which check_picture() reports by its size.
        return QImage(QString::fromStdString(
            (frames / manifest["positions"][static_cast<std::size_t>(index)]["file"].get<std::string>().substr(7))
                .string()));
    };
    EXPECT_EQ(picture(0).format(), QImage::Format_Grayscale8) << "grey pictures are written as grey PNGs";
    const std::vector<Bytes> start = decode_all(as_seen_by_phone(picture(0)));
    ASSERT_EQ(start.size(), 1u) << "START code unreadable at " << size << " (Lanczos, libswscale)";
    const ParsedHeader start_header = parse_header(start[0]);
    ASSERT_EQ(start_header.packet_type, TYPE_START);

    // Filled from the manifest rather than from the input, so the control packets encoded from it
    // tie the two together: a wrong name, size or hash in the manifest makes the START picture's
    // packet differ.
    TransferMetadata metadata;
    metadata.transfer_id_bytes = start_header.transfer_id;
    metadata.original_filename = manifest["original_filename"];
    metadata.original_size = manifest["original_size"];
    metadata.original_sha256 = manifest["original_sha256"];
    metadata.transfer_filename = manifest["transfer_filename"];
    metadata.transfer_size = manifest["transfer_size"];
    metadata.transfer_sha256 = manifest["transfer_sha256"];
    metadata.compression = manifest["compression"];
    metadata.auto_extract = manifest["auto_extract"];
    metadata.total_blocks = total_blocks;
    const ExpectedPackets expected(transfer_bytes, metadata);
    // Four bytes as two hexadecimal digits each, plus the terminating zero: bytes 0A 1B 2C 3D give
    // "0A1B2C3D".
    char short_id[9];
    std::snprintf(short_id, sizeof short_id, "%02X%02X%02X%02X", start_header.transfer_id[0],
                  start_header.transfer_id[1], start_header.transfer_id[2], start_header.transfer_id[3]);
    EXPECT_EQ(manifest["short_id"], short_id);

    // Packets in slot order, worked out here because ExpectedPackets is not
    // thread-safe; the pictures are then decoded on every core.
    std::vector<std::vector<Bytes>> wanted(static_cast<std::size_t>(sequence.length()));
    for (int index = 0; index < sequence.length(); ++index) {
        std::vector<Bytes>& packets = wanted[static_cast<std::size_t>(index)];
        const PositionKind kind = sequence.kind_at(index);
        if (kind == PositionKind::Start) {
            packets = {expected.start()};
        } else if (kind == PositionKind::EndPrimary) {
            packets = {expected.end_primary()};
        } else if (kind == PositionKind::End) {
            packets = {expected.end()};
        } else if (sequence.is_burst_at(index)) {
            // This case has to come before the general grid case, because a burst position is also
            // of the Grid kind. It shows the first slot's code alone, so one packet is expected
            // instead of one per slot.
            const ShardRef& slot = sequence.grid_at(index)->slots.front();
            packets = {expected.shard(slot.block_index, slot.shard_index)};
        } else {
            // Kept in slot order, since check_picture() takes the index in this list as the number
            // of the cell to crop.
            for (const ShardRef& slot : sequence.grid_at(index)->slots) {
                packets.push_back(expected.shard(slot.block_index, slot.shard_index));
            }
        }
    }
    // Every position of the single files at 4 codes; otherwise the control
    // codes and every third grid position, to keep the suite quick.
    const bool every = input.files.size() == 1 && codes == 4;
    std::vector<int> shown;
    for (int index = 0; index < sequence.length(); ++index) {
        if (every || sequence.kind_at(index) != PositionKind::Grid || index % 3 == 0) shown.push_back(index);
    }
    const QSize area(640, 640);
    // Sized before the threads start, so each worker writes to elements of its own and no lock is
    // needed. The assertions are left to the main thread.
    std::vector<std::string> failures(shown.size());
    // Hands out the work: each increment gives one index to one worker, so no picture is checked
    // twice and a slow one does not hold up the rest.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // hardware_concurrency() may return 0 when the number is unknown; the lower bound of two still
    // gets the work done.
    for (unsigned w = 0; w < std::max(2u, std::thread::hardware_concurrency()); ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < shown.size(); i = next++) {
                const int index = shown[i];
                failures[i] = check_picture(picture(index), wanted[static_cast<std::size_t>(index)], codes, area);
            }
        });
    }
    // The results may be read only after the joins, which also make the workers' writes visible
    // here.
    for (std::thread& worker : workers) worker.join();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(failures[i], "") << "position " << shown[i] << " (" << sequence.kind_at(shown[i]) << ") at "
                                   << size << ", scaled with Lanczos (libswscale)";
    }
}

// Gives names such as EmptyCodes1 or Bytes28801Codes4, so a failing combination can be recognised
// and run by itself.
std::string cycle_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    return std::string(INPUTS[std::get<0>(info.param)].label) + "Codes" + std::to_string(std::get<1>(info.param));
}

// Three inputs with three layouts make nine tests.
INSTANTIATE_TEST_SUITE_P(SmallFiles, ExportCycle,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(1, 2, 4)), cycle_name);

// ---- refusals and failures ------------------------------------------------

TEST_F(ExportTest, BadArgumentsAndUnusableInputExitWithTwoAndWriteNothing)
{
    const std::string in = work_.write("in.bin", random_bytes(100, 9)).string();
    const std::string out = (work_.path() / "out").string();
    const std::string video = (work_.path() / "cycle.mkv").string();
    // Serves two cases: as an input that is a folder and as an output folder that is not empty.
    // Its file is read again at the end to show that a refusal leaves the contents alone.
    const std::string occupied = (work_.path() / "occupied").string();
    fs::create_directory(occupied);
    work_.write("occupied/keep.txt", "mine");
    const std::string taken = work_.write("taken.mkv", "mine").string();

    struct Case {
        const char* label;
        std::vector<std::string> args;
        // Text that must appear in the first line of the error output; finding it only in the
        // usage text after that line does not count.
        const char* message;
    };
    // The 25 in "fps 25" is joined with an equals sign, so that way of giving a value is covered
    // too. The size 327x327 is refused with the advice to use 328x328, which pins the limit from
    // one pixel below.
    const Case cases[] = {
        // The tool's own words first, the library's (Spanish) after them.
        {"missing input", {"--out", out, (work_.path() / "gone.bin").string()},
         "pollenwick-export: cannot read an input file: El archivo no existe: gone.bin"},
        {"folder as input", {"--out", out, occupied}, "occupied"},
        {"codes 3", {"--codes", "3", "--out", out, in}, "--codes"},
        {"fps 0", {"--fps", "0", "--out", out, in}, "--fps"},
        {"fps 25", {"--fps=25", "--out", out, in}, "--fps"},
        {"size without height", {"--size", "600", "--out", out, in}, "--size"},
        {"size of zero", {"--size", "0x600", "--out", out, in}, "--size"},
        {"size not a number", {"--size", "axb", "--out", out, in}, "--size"},
        {"both outputs", {"--out", out, "--video", video, in}, "not both"},
        {"no output", {in}, "--out DIR or --video FILE"},
        {"no input", {"--out", out}, "no input"},
        {"unknown option", {"--speed", "3", "--out", out, in}, "--speed"},
        {"option without value", {in, "--out"}, "--out needs a value"},
        {"occupied folder", {"--out", occupied, in}, "not empty"},
        {"out is a file", {"--out", in, in}, "not a folder"},
        {"existing video", {"--video", taken, in}, "already exists"},
        {"video not in Matroska", {"--video", (work_.path() / "cycle.mp4").string(), in}, ".mkv"},
        // A SHARD code is 141 modules across with its quiet zone.
        {"codes below 2 pixels per module", {"--size", "10x10", "--out", out, in},
         "the smallest size of this shape that works is 612x612"},
        {"one code below 2 pixels per module", {"--codes", "1", "--size", "327x327", "--out", out, in},
         "the smallest size of this shape that works is 328x328"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome result = run_tool(c.args);
        EXPECT_EQ(result.status, 2);
        // One line of ours; a bad command line adds the usage line and a hint.
        const std::string first = result.err.substr(0, result.err.find('\n') + 1);
        // With no newline in the output, find() gives npos and adding 1 wraps to 0, so `first` is
        // empty and the prefix check below fails, as it should for an unfinished line.
        const std::string rest = result.err.substr(first.size());
        // rfind() with position 0 can match only at the very start, so this asks whether the line
        // begins with the prefix.
        EXPECT_EQ(first.rfind("pollenwick-export: ", 0), 0u) << result.err;
        EXPECT_NE(first.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(rest.empty() || (rest.rfind("Usage: pollenwick-export ", 0) == 0 && line_count(rest) == 2))
            << result.err;
        // The cases share these two paths, so nothing may appear at either of them after any case;
        // a leftover would also change what the following cases meet.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(video));
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_EQ(read_text(fs::path(occupied) / "keep.txt"), "mine");
    EXPECT_EQ(read_text(taken), "mine");
}

TEST_F(ExportTest, OutputThatCannotBeCreatedExitsWithOneAndLeavesNothing)
{
    // Root ignores permission bits, so creation is made to fail by a
    // regular file where a folder should be.
    const fs::path in = work_.write("in.bin", random_bytes(3000, 4));
    // One code: 640 px give it modules large enough to say nothing else.
    const std::vector<std::vector<std::string>> cases{
        {"--quiet", "--size", "640x640", "--out", (in / "sub" / "out").string(), "--codes", "1", in.string()},
        {"--quiet", "--size", "640x640", "--video", (in / "sub" / "cycle.mkv").string(), "--codes", "1", in.string()},
    };
    for (const auto& args : cases) {
        // Index 3 is the option that tells the cases apart, --out or --video, so the arguments
        // before it must keep their places.
        SCOPED_TRACE(args[3]);
        const Outcome result = run_tool(args);
        // The command line is valid and the failure comes from creating the output, hence 1 rather
        // than the 2 of a refused argument. For the same reason a single line is expected, without
        // usage text.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(line_count(result.err), 1) << result.err;
        EXPECT_EQ(result.err.rfind("pollenwick-export: ", 0), 0u) << result.err;
        EXPECT_TRUE(fs::is_regular_file(in));
        EXPECT_TRUE(leftovers().empty());
    }
    // The input must be the one thing left in the folder, so neither a partial output nor a helper
    // file beside it goes unnoticed.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"in.bin"});
}

TEST_F(ExportTest, InterruptionRemovesOutputAndTemporaryFiles)
{
    const fs::path in = work_.write("in.bin", random_bytes(28'801, 5));
    struct Case {
        int signal;
        const char* option;
        fs::path target;
        fs::path started;  // exists once pictures are being written
    };
    const fs::path out = work_.path() / "out";
    const fs::path video = work_.path() / "cycle.mkv";
    // One case for each kind of output, each with a different signal. For the folder, the picture
    // numbered 2 shows that writing is under way; for the video, the file itself does.
    const Case cases[] = {
        {SIGINT, "--out", out, out / "frames" / "000002.png"},
        {SIGTERM, "--video", video, video},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const pid_t pid = spawn_tool({"--quiet", c.option, c.target.string(), in.string()}, tmp_.path(), logs_.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Polls for the file instead of sleeping a fixed time, because a signal sent before any
        // output exists would not test its removal. The deadline keeps a tool that never writes
        // from hanging the test.
        while (!fs::exists(c.started) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(fs::exists(c.started));
        // Lets the tool get further into its work before the signal. The export must still be
        // unfinished by then, so an input that is too small would make this case meaningless.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, c.signal);
        const Outcome result = wait_tool(pid, logs_.path());
        // The usual shell convention: 130 for SIGINT, which is 2, and 143 for SIGTERM, which is
        // 15. The word "interrupted" shows that the tool dealt with the signal itself instead of
        // simply being killed.
        EXPECT_EQ(result.status, 128 + c.signal) << result.err;
        EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(c.target));
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(ExportTest, ASignalStopsAVideoWhileItIsWritten)
{
    // Each picture takes some half a second to encode at 4096 x 4096.
    const fs::path in = work_.write("empty.bin", Bytes{});
    const fs::path video = work_.path() / "held.mkv";
    const pid_t pid = spawn_tool({"--quiet", "--codes", "1", "--size", "4096x4096", "--video-fps", "240", "--video",
                                  video.string(), in.string()},
                                 tmp_.path(), logs_.path());
    // Frames on disk: the video is being written.
    const bool holding = testing::wait_in_folder(
        work_.path(),
        [&] {
            // The file may not exist yet, so the overload that does not throw is used. On an error
            // it returns the largest value of its type, which is above 0, so the error code has to
            // be checked as well.
            std::error_code ec;
            const auto size = fs::file_size(video, ec);
            return !ec && size > 0;
        },
        std::chrono::seconds(120));
    // Sent even if the wait ran out, and `holding` is checked only after the child has been
    // collected, so a failure here does not leave the tool running.
    kill(pid, SIGTERM);
    const Outcome result = testing::wait_tool(pid, logs_.path(), std::chrono::seconds(30));
    EXPECT_TRUE(holding);
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportTest, AVideoOntoAFullDiskExitsWithOneAndLeavesNothing)
{
    const fs::path disk = work_.path() / "disk";
    fs::create_directory(disk);
    // Mounting needs privileges that an ordinary user lacks, so the test is skipped there instead
    // of failing. The size option is what makes the disk fill up.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); filling a disk needs root";
    }
    // Unmounts on each way out of the test body, a failed ASSERT included, and before the fixture
    // removes the folder that contains the mount point. MNT_DETACH works even while something
    // still uses the disk.
    struct Unmount {
        const fs::path& path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    // Some 2 MB of video for 256 KB of disk.
    const fs::path in = work_.write("noise.bin", random_bytes(60'000, 12));
    const fs::path video = disk / "cycle.mkv";
    const Outcome result =
        run_tool({"--quiet", "--codes", "1", "--size", "330x330", "--video", video.string(), in.string()});
    EXPECT_EQ(result.status, 1) << result.err;
    // FFmpeg may say more; ours is the last line.
    const std::size_t ours = result.err.rfind("pollenwick-export: ");
    ASSERT_NE(ours, std::string::npos) << result.err;
    // `ours` is the last place the prefix occurs. If the next newline after it is also the final
    // character of the output, the tool's message is the last line and is complete.
    EXPECT_EQ(result.err.find('\n', ours), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find("cannot write " + video.string() + ": No space left on device", ours),
              std::string::npos)
        << result.err;
    // Checked while the small disk is still mounted, so this looks at the disk itself: the partly
    // written video must be gone.
    EXPECT_TRUE(fs::is_empty(disk));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportTest, AnAutomaticallyZippedInputIsAnnouncedAsTheUsersFile)
{
    std::string notes;
    // Repetitive text just over 1,100,000 bytes long, which compresses well. The tool then sends a
    // ZIP although it was given a single file.
    for (int line = 0; notes.size() < 1'100'000; ++line) notes += "entry " + std::to_string(line) + " of the log\n";
    const fs::path in = work_.write("notes.txt", notes);
    const fs::path out = work_.path() / "out";
    const Outcome result = run_tool({"--quiet", "--size", "640x640", "--out", out.string(), in.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(leftovers().empty());

    const json manifest = json::parse(read_text(out / "manifest.json"));
    // From here the two groups of fields part: the original ones describe notes.txt as the user
    // has it, the transfer ones the ZIP that travels.
    EXPECT_EQ(manifest["compression"], 1);
    EXPECT_EQ(manifest["auto_extract"], true);
    EXPECT_EQ(manifest["original_filename"], "notes.txt");
    EXPECT_EQ(manifest["original_size"], notes.size());
    EXPECT_EQ(manifest["original_sha256"], testing::qt_sha256(in));
    EXPECT_EQ(manifest["transfer_filename"], "tarnfold_notes.txt.zip");
    EXPECT_LT(manifest["transfer_size"].get<std::size_t>(), notes.size());
    EXPECT_NE(manifest["transfer_sha256"], manifest["original_sha256"]);

    // What the phone reads agrees with the manifest and the user's file.
    const auto packet_at = [&](std::size_t position) {
        // Works only for positions that show a single code and throws otherwise, so an unreadable
        // picture ends the test instead of giving fields read from nothing. The header is cut off
        // because the field readers start at the packet's body.
        const std::string file = manifest["positions"][position]["file"];
        const QImage picture(QString::fromStdString((out / file).string()));
        const std::vector<Bytes> codes = decode_all(picture.convertToFormat(QImage::Format_RGB888));
        if (codes.size() != 1) throw std::runtime_error("position " + std::to_string(position) + " unreadable");
        return Bytes(codes[0].begin() + HEADER_SIZE, codes[0].end());
    };
    const testing::StartFields start = testing::read_start_fields(packet_at(0));
    EXPECT_EQ(start.original_name, "notes.txt");
    EXPECT_EQ(start.original_size, notes.size());
    EXPECT_EQ(start.original_sha256, testing::qt_sha256(in));
    EXPECT_EQ(start.transfer_name, manifest["transfer_filename"]);
    EXPECT_EQ(start.transfer_size, manifest["transfer_size"]);
    EXPECT_EQ(start.transfer_sha256, manifest["transfer_sha256"]);
    EXPECT_EQ(start.compression, 1);
    EXPECT_EQ(start.auto_extract, 1);
    EXPECT_EQ(start.total_blocks, manifest["total_blocks"]);
    // The last position is END, as the first is START. Its hash and block count must repeat those
    // announced at the start.
    const testing::EndFields end = testing::read_end_fields(packet_at(manifest["positions"].size() - 1));
    EXPECT_EQ(end.transfer_sha256, start.transfer_sha256);
    EXPECT_EQ(end.total_blocks, start.total_blocks);
}

// ---- the other outputs ------------------------------------------------------

TEST(ExportPng, GreyPicturesAreWrittenGreyAndAnyColourKeepsRgb)
{
    TempDir dir;
    // A width of 37 is not a multiple of four, so rows of one byte per pixel carry padding in a
    // QImage and a writer that ignores the row stride would skew the picture. The brightest value
    // is 36 × 7 = 252, which still fits a byte.
    QImage grey(37, 5, QImage::Format_RGB32);
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) grey.setPixel(x, y, qRgb(x * 7, x * 7, x * 7));
    }
    const struct {
        const char* label;
        // A negative x means that no pixel is changed.
        QPoint at;  // a pixel made not quite grey, or none
        QRgb colour;
        QImage::Format read_as;
    } cases[] = {
        {"every pixel grey", {-1, -1}, 0, QImage::Format_Grayscale8},
        {"blue differs", {36, 4}, qRgb(9, 9, 10), QImage::Format_RGB32},
        {"red differs", {0, 0}, qRgb(1, 0, 0), QImage::Format_RGB32},
        {"green differs", {20, 2}, qRgb(200, 201, 200), QImage::Format_RGB32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts again from the grey picture, so each case differs from it by at most one pixel.
        // That pixel is the very last in one case and the very first in another, which catches a
        // scan that misses an end.
        QImage picture = grey.copy();
        if (c.at.x() >= 0) picture.setPixel(c.at, c.colour);
        const fs::path file = dir.path() / (std::string(c.label) + ".png");
        pollenwick_export::write_png(file, picture);
        const QImage read(QString::fromStdString(file.string()));
        // Qt loads a grey PNG as Grayscale8 and an RGB one as RGB32, so the format read back
        // reveals how the file was stored.
        EXPECT_EQ(read.format(), c.read_as);
        // Images of different formats never compare equal in Qt, so the one read back is converted
        // to the format of the source first.
        EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == picture) << "not lossless";
    }
    EXPECT_THROW(pollenwick_export::write_png(dir.path() / "gone" / "x.png", grey), std::runtime_error);
}


TEST_F(ExportTest, HelpAndProgress)
{
    const Outcome help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: pollenwick-export", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    // The option after --version must not keep the version from being printed or change the exit
    // status.
    const Outcome version = run_tool({"--version", "--codes", "9"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, tarnfold::version_text("pollenwick-export"));
    const Outcome unknown = run_tool({"--speed", "3"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("\nUsage: pollenwick-export "), std::string::npos) << unknown.err;

    // An empty file keeps this run short. It goes without --quiet, so the log line and the
    // progress bar have to appear.
    const fs::path in = work_.write("empty.bin", Bytes{});
    const Outcome result =
        run_tool({"--codes", "1", "--size", "330x330", "--out", (work_.path() / "out").string(), in.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("[INFO] tarnfold.transfer.transfer_service: Transferencia v2 "), std::string::npos);
    // The finished bar ends with a newline, while the one for 0 positions is looked for with a
    // carriage return before it, which redraws the bar in place.
    EXPECT_NE(result.err.find("[##############################] 39/39 positions, 00:00 left\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("\r[..............................] 0/39 positions, --:-- left"), std::string::npos)
        << result.err;
}

// The pixel format of a video's first stream as stored, before any reader
// converts it; AV_PIX_FMT_NONE when it cannot be read.
int stored_pixel_format(const fs::path& video)
{
    // Has to start as null, which tells avformat_open_input() to allocate the context. If opening
    // fails there is nothing to close, so the early return leaks nothing.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, video.string().c_str(), nullptr, nullptr) < 0) return AV_PIX_FMT_NONE;
    int pixels = AV_PIX_FMT_NONE;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0) {
        pixels = format->streams[0]->codecpar->format;
    }
    avformat_close_input(&format);
    return pixels;
}

// How long each frame of a video's first stream lasts as stored, in frames
// of `rate`: until the next one starts, the last until the file's end;
// empty when it cannot be read.
std::vector<long> stored_holds(const fs::path& video, int rate)
{
    std::vector<std::int64_t> starts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, video.string().c_str(), nullptr, nullptr) < 0) return {};
    AVPacket* packet = av_packet_alloc();
    AVRational base{1, 1};
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0 && packet != nullptr) {
        base = format->streams[0]->time_base;
        while (av_read_frame(format, packet) >= 0) {
            // Only the first stream counts, but each packet is released whichever stream it
            // belongs to, because av_read_frame() hands over a new reference every time.
            if (packet->stream_index == 0) starts.push_back(packet->pts);
            av_packet_unref(packet);
        }
    }
    // The file's duration stands in for the start of a next frame, so the last one gets a length
    // too. It is counted in units of AV_TIME_BASE and is converted to the stream's own unit to
    // match the other entries.
    if (!starts.empty()) starts.push_back(av_rescale_q(format->duration, AV_TIME_BASE_Q, base));
    av_packet_free(&packet);
    avformat_close_input(&format);
    std::vector<long> holds;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // Rounds to the nearest frame, which absorbs the coarseness of stored times: in a stream
        // counted in milliseconds, 792 ms at a rate of 48 is 38.016 frames and gives 38.
        holds.push_back(static_cast<long>(av_rescale_q(starts[i] - starts[i - 1], base, {1, rate})));
    }
    return holds;
}

TEST_F(ExportTest, VideoHoldsEachPositionForItsDelayLosslessly)
{
    if (!ffv1_available(work_.path())) GTEST_SKIP() << "OpenCV offers no FFV1 writer here";
    const fs::path in = work_.write("empty.bin", Bytes{});
    // The empty file's 39 positions at 24 fps: START 800 ms, 36 grid frames
    // of 41 ms, END_PRIMARY and END 200 ms each.
    // Each position is one frame of the video, lasting its delay in whole
    // frames of the rate: a player shows it that long.
    struct Case {
        int rate;
        std::vector<long> holds;
    };
    // START, 28 grid frames of the first pass, END_PRIMARY, the 8 of the
    // repair pass, END.
    const auto holds = [](long start, long grid, long end) {
        // Builds 1 + 28 + 1 + 8 + 1 = 39 entries, one for each position.
        std::vector<long> all{start};
        all.insert(all.end(), 28, grid);
        all.push_back(end);
        all.insert(all.end(), 8, grid);
        all.push_back(end);
        return all;
    };
    // Delays are rounded to the nearest whole frame, with one frame as the least. At 48 per
    // second, 800 ms is 38.4 and gives 38, 41 ms is 1.97 and gives 2, and 200 ms is 9.6 and gives
    // 10.
    const Case cases[] = {
        {48, holds(38, 2, 10)},
        {10, holds(8, 1, 2)},  // 0.41 of a frame still shows once
    };
    // Must agree with the --size given to the tool below. Width and height differ, so swapping
    // them would be noticed.
    const QSize area(440, 330);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // Each rate needs a file name of its own, because the tool refuses to write over an
        // existing video.
        const fs::path video = work_.path() / ("cycle" + std::to_string(c.rate) + ".mkv");
        const Outcome result = run_tool({"--quiet", "--codes", "1", "--size", "440x330", "--video-fps", std::to_string(c.rate),
                                         "--video", video.string(), in.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(leftovers().empty());

        // Read through FFmpeg because OpenCV hands frames over converted to colour, which would
        // hide how they are stored.
        EXPECT_EQ(stored_pixel_format(video), AV_PIX_FMT_GRAY8);
        cv::VideoCapture capture(video.string(), cv::CAP_FFMPEG);
        ASSERT_TRUE(capture.isOpened());
        EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), c.rate, 0.01);
        cv::Mat first;
        ASSERT_TRUE(capture.read(first));
        ASSERT_EQ(first.cols, area.width());
        ASSERT_EQ(first.rows, area.height());
        // Starts at 1 for the frame already read above. A longer hold changes a frame's duration
        // and not the number of frames, so both rates give 39.
        int frames = 1;
        for (cv::Mat frame; capture.read(frame);) ++frames;
        EXPECT_EQ(frames, 39) << "a held position is stored once";
        EXPECT_EQ(stored_holds(video, c.rate), c.holds);

        // Frame 0 must be the START picture itself: decode it for the
        // transfer identifier, compose the expected picture and compare
        // every pixel.
        QImage seen(first.cols, first.rows, QImage::Format_RGB888);
        // OpenCV orders the channels blue, green, red and QImage expects the reverse. Going row by
        // row lets each image keep its own row stride.
        for (int y = 0; y < first.rows; ++y) {
            const auto* bgr = first.ptr<std::uint8_t>(y);
            std::uint8_t* rgb = seen.scanLine(y);
            for (int x = 0; x < first.cols; ++x) {
                rgb[3 * x] = bgr[3 * x + 2];
                rgb[3 * x + 1] = bgr[3 * x + 1];
                rgb[3 * x + 2] = bgr[3 * x];
            }
        }
        const std::vector<Bytes> start = decode_all(seen);
        ASSERT_EQ(start.size(), 1u);
        // The fields not set here keep their defaults, which have to describe the empty file for
        // the packet comparison to hold. Original and transfer fields are the same because the
        // file travels as it is.
        TransferMetadata metadata;
        metadata.transfer_id_bytes = parse_header(start[0]).transfer_id;
        metadata.original_filename = metadata.transfer_filename = "empty.bin";
        metadata.original_sha256 = metadata.transfer_sha256 =
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
        EXPECT_EQ(start[0], TarnfoldBinaryEncoder().encode_start(metadata));
        // Repeats the steps from packet to code to solo picture at the video's size. The packet
        // comparison above has to hold first: with another identifier the code would differ and so
        // would the pixels.
        const QImage expected =
            FrameComposer::compose_solo(QrService()
                                            .generate(TarnfoldBinaryEncoder().encode_start(metadata))
                                            .convertToFormat(QImage::Format_Grayscale8),
                                        area);
        // Both images must be in the same format to compare equal. Since this is an exact match of
        // pixels, a lossy codec or a rescaled frame would fail it even if the code could still be
        // read.
        EXPECT_TRUE(seen == expected.convertToFormat(QImage::Format_RGB888)) << "the video is not lossless";
    }
}

}  // namespace
}  // namespace tarnfold

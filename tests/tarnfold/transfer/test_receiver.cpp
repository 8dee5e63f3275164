// SPDX-License-Identifier: AGPL-3.0-or-later
// The receiving core fed with packets the sender's own code builds.
#include "tarnfold/transfer/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/zip_writer.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::read_bytes;
using testing::TempDir;

// Text that deflates well.
Bytes wordy_bytes(std::size_t size, unsigned seed)
{
    // Words are picked with rng() % 6 and no distribution object: the standard fixes what mt19937
    // yields for a seed, but not how a distribution uses it, so the text is the same with every
    // standard library. The 6 must follow the number of words.
    static const char* words[] = {"pollen ", "wick ", "block ", "shard ", "parity ", "frame\n"};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const std::string word = words[rng() % 6];
        out.insert(out.end(), word.begin(), word.end());
    }
    // The last word may overshoot and is cut to give the exact size.
    out.resize(size);
    return out;
}

// Gives the tests a real sender: build() turns bytes into a Transfer, and shard(), cycle() and
// every_shard() turn that into packets to push into a Receiver. Sources are written under files_
// and receivers work under work_, kept apart so that a test can compare the whole content of a
// work folder. Transfers are handed out by reference and belong to the fixture until it is torn
// down.
class ReceiverTest : public ::testing::Test {
protected:
    // This body runs before the members are destroyed, so the folders and services still exist
    // while shards and temporary payloads are released.
    ~ReceiverTest() override
    {
        for (const Transfer& t : built_) TransferService::cleanup_shards(&t);
        for (const PreparedPayload& p : payloads_) files_service_.cleanup(p);
    }

    // A transfer of `bytes` sent as one file; with `zip` it is wrapped in
    // the automatic ZIP whatever its size.
    const Transfer& build(const Bytes& bytes, const std::string& name = "data.bin", bool zip = false)
    {
        const fs::path path = files_.write(name, bytes);
        PreparedPayload payload{path, name, false};
        payload = compression_.maybe_compress(payload, zip ? 1 : AUTO_ZIP_THRESHOLD);
        // Only temporary payloads are remembered for cleanup; any other is still the source file
        // under files_.
        if (payload.is_temporary) payloads_.push_back(payload);
        return build(payload);
    }

    // Takes a payload as it stands, so a test can announce a ZIP that maybe_compress() did not
    // make.
    const Transfer& build(const PreparedPayload& payload)
    {
        built_.push_back(transfers_.create(payload));
        return built_.back();
    }

    // Indexes 0 to 23 are data shards and 24 to 35 parity.
    Bytes shard(const Transfer& t, std::int64_t block, int index) const
    {
        return transfers_.build_shard_payload(t, block, index).payload;
    }

    // Every packet of one playback cycle, in the order the screen shows them.
    std::vector<Bytes> cycle(const Transfer& t, int codes) const
    {
        // The number of codes decides how blocks are grouped into frames, and with it the order of
        // the shards.
        const PlaybackSequence sequence(transfers_.scheduler_for(t, codes));
        std::vector<Bytes> packets;
        for (int i = 0; i < sequence.length(); ++i) {
            const PositionKind kind = sequence.kind_at(i);
            if (kind == PositionKind::Start) {
                packets.push_back(transfers_.build_start_payload(t));
            } else if (kind == PositionKind::EndPrimary) {
                packets.push_back(transfers_.build_end_primary_payload(t));
            } else if (kind == PositionKind::End) {
                packets.push_back(transfers_.build_end_payload(t));
            } else {
                // Grid is the one kind left here and the one that has a frame, so grid_at() is not
                // null.
                for (const ShardRef& slot : sequence.grid_at(i)->slots) {
                    packets.push_back(shard(t, slot.block_index, slot.shard_index));
                }
            }
        }
        return packets;
    }

    // The START, then all 36 shards of every block.
    std::vector<Bytes> every_shard(const Transfer& t, const Bytes& start) const
    {
        // The START is handed in, not built here, so that a test can pair a false announcement
        // with true shards.
        std::vector<Bytes> packets{start};
        for (std::int64_t b = 0; b < t.metadata.total_blocks; ++b) {
            for (int s = 0; s < DATA_SHARDS + MAX_PARITY_SHARDS; ++s) packets.push_back(shard(t, b, s));
        }
        return packets;
    }

    static void push_all(Receiver& receiver, const std::vector<Bytes>& packets)
    {
        // Outcomes are dropped; callers look at the state of the receiver afterwards.
        for (const Bytes& p : packets) receiver.push(p);
    }

    std::vector<fs::path> work_entries() const { return testing::entries_of(work_.path()); }

    // A work folder of its own for one receiver of a table of cases.
    fs::path fresh_work(const std::string& name) const
    {
        // The checks list whole folders, so the files of one case must not turn up in another.
        const fs::path work = work_.path() / name;
        fs::create_directories(work);
        return work;
    }

    static void expect_finish_fails(Receiver& receiver, const std::string& message)
    {
        // The message must match word for word. An exception of a type unrelated to ReceiveError
        // passes through and fails the test.
        try {
            receiver.finish();
            ADD_FAILURE() << "finish passed";
        } catch (const ReceiveError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }

    TempDir files_;
    TempDir work_;
    TransferService transfers_;
    CompressionService compression_;
    FileService files_service_;
    std::deque<Transfer> built_;  // references to its items stay valid
    std::vector<PreparedPayload> payloads_;
};

TEST_F(ReceiverTest, OneCycleRebuildsTheFile)
{
    struct Case {
        std::size_t size;
        int codes;
    };
    // Empty, one byte, one block less a byte, one full block, a block and a
    // byte, and several groups with a short last block.
    const Case cases[] = {{0, 4},      {1, 1},      {28'799, 2}, {28'800, 4},
                          {28'801, 1}, {28'801, 4}, {150'000, 2}, {150'000, 4}};
    // 28,799 and 28,800 bytes fit one block of 24 shards of 1,200; 28,801 needs a second block for
    // a single byte; 150,000 needs 6, the last holding 6,000 bytes in 5 shards.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.codes) + " codes");
        // Seeded with the size, so each run uses the same bytes and a failure can be repeated.
        const Bytes bytes = random_bytes(c.size, static_cast<unsigned>(c.size));
        const Transfer& t = build(bytes, "cycle.bin");
        const fs::path work = fresh_work(std::to_string(c.size) + "_" + std::to_string(c.codes));
        Receiver receiver(work);
        push_all(receiver, cycle(t, c.codes));

        ASSERT_TRUE(receiver.complete());
        EXPECT_FALSE(receiver.failed());
        EXPECT_EQ(receiver.blocks_complete(), t.metadata.total_blocks);
        EXPECT_EQ(receiver.shards_missing(), 0);
        EXPECT_TRUE(receiver.short_blocks(10).empty());
        EXPECT_EQ(receiver.counts().invalid, 0);
        EXPECT_EQ(receiver.counts().foreign, 0);
        EXPECT_EQ(receiver.short_id(), t.short_id);
        const ReceivedFile file = receiver.finish();
        EXPECT_EQ(file.name, "cycle.bin");
        EXPECT_FALSE(file.extracted);
        EXPECT_EQ(file.size, c.size);
        EXPECT_EQ(file.sha256, t.metadata.transfer_sha256);
        EXPECT_EQ(read_bytes(file.path), bytes);
        EXPECT_EQ(testing::entries_of(work), std::vector<fs::path>{file.path}) << "spool left behind";
    }
}

// Keeps exactly 24 of the 36 shards of each block, so none is spare: one lost or misplaced would
// leave its block incomplete or its bytes wrong. The three blocks are full, so no data shard can
// be assumed to be zero either.
TEST_F(ReceiverTest, AnyTwentyFourShardsOfABlockRebuildIt)
{
    const Bytes bytes = random_bytes(3 * 28'800, 3);
    const Transfer& t = build(bytes);
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const fs::path work = fresh_work(std::to_string(round));
        Receiver receiver(work);
        receiver.push(transfers_.build_start_payload(t));
        // Shards in a random order, 12 of each block left out.
        std::vector<std::pair<int, int>> kept;
        for (int b = 0; b < 3; ++b) {
            std::vector<int> order(36);
            for (int s = 0; s < 36; ++s) order[static_cast<std::size_t>(s)] = s;
            std::shuffle(order.begin(), order.end(), rng);
            for (int i = 0; i < 24; ++i) kept.emplace_back(b, order[static_cast<std::size_t>(i)]);
        }
        // The first shuffle chose which shards survive; this one mixes the blocks, so that they
        // fill side by side and not one after another.
        std::shuffle(kept.begin(), kept.end(), rng);
        for (const auto& [b, s] : kept) EXPECT_NE(receiver.push(shard(t, b, s)), PacketOutcome::Conflict);
        ASSERT_TRUE(receiver.complete());
        EXPECT_EQ(read_bytes(receiver.finish().path), bytes);
    }
}

TEST_F(ReceiverTest, ABlockShortOfOneShardIsNamed)
{
    // Three blocks: two full ones, and 5,000 bytes that reach into a fifth shard, as 5,000 / 1,200
    // is 4.2.
    const Transfer& t = build(random_bytes(2 * 28'800 + 5'000, 4));
    Receiver receiver(work_.path());
    // Before a START the size is unknown, so no block can be called short yet.
    EXPECT_EQ(receiver.total_blocks(), 0);
    EXPECT_TRUE(receiver.short_blocks(10).empty());
    receiver.push(transfers_.build_start_payload(t));
    // The last block holds 5 shards of the file; its other data shards are zero.
    EXPECT_EQ(receiver.shards_missing(), 24 + 24 + 5);
    EXPECT_EQ(receiver.short_blocks(10), (std::vector<ShortBlock>{{0, 24}, {1, 24}, {2, 5}}));

    // 11 data and 12 parity shards, one below the 24 a block needs.
    for (int s = 13; s < 36; ++s) receiver.push(shard(t, 1, s));  // 23 shards
    // Block 0 gets 12 shards more than it needs. The surplus must not offset what other blocks
    // lack, so 1 + 5 stay missing.
    for (int s = 0; s < 36; ++s) receiver.push(shard(t, 0, s));
    EXPECT_EQ(receiver.blocks_complete(), 1);
    EXPECT_FALSE(receiver.complete());
    EXPECT_EQ(receiver.shards_missing(), 1 + 5);
    EXPECT_EQ(receiver.short_blocks(10), (std::vector<ShortBlock>{{1, 1}, {2, 5}}));
    // The argument caps the list, which begins with the lowest block.
    EXPECT_EQ(receiver.short_blocks(1), (std::vector<ShortBlock>{{1, 1}}));
    // Asking too early is a mistake of the caller and gives a logic_error, where bad data gives a
    // ReceiveError.
    EXPECT_THROW(receiver.finish(), std::logic_error);
}

TEST_F(ReceiverTest, LastBlockDecodesFromTheShardsTheScreenShows)
{
    // 5,000 bytes: data shards 0 to 4 hold the file, 5 to 23 are never shown.
    const Bytes bytes = random_bytes(5'000, 5);
    const Transfer& t = build(bytes);
    Receiver receiver(work_.path());
    receiver.push(transfers_.build_start_payload(t));
    EXPECT_EQ(receiver.shards_missing(), 5);
    // These 5 parity shards and the 19 data shards known to be zero make 24, so the block is
    // rebuilt without one shard of file data.
    for (int s = 24; s < 29; ++s) receiver.push(shard(t, 0, s));  // parity only
    ASSERT_TRUE(receiver.complete());
    // A never-shown shard sent anyway agrees with the zeros assumed for it.
    EXPECT_EQ(receiver.push(shard(t, 0, 10)), PacketOutcome::Repeated);
    EXPECT_EQ(read_bytes(receiver.finish().path), bytes);
}

TEST_F(ReceiverTest, AnEmptyFileNeedsOnlyItsStart)
{
    const Transfer& t = build(Bytes{}, "empty.txt");
    Receiver receiver(work_.path());
    EXPECT_EQ(receiver.push(transfers_.build_start_payload(t)), PacketOutcome::Start);
    // All 24 data shards of an empty file are known to be zero, so nothing is left to wait for.
    ASSERT_TRUE(receiver.complete());
    // Parity over zeros is zero as well, so this shard agrees with the block already there and
    // counts as a repeat.
    EXPECT_EQ(receiver.push(shard(t, 0, 30)), PacketOutcome::Repeated);
    const ReceivedFile file = receiver.finish();
    EXPECT_EQ(file.name, "empty.txt");
    // The digest of zero bytes, in upper-case hex.
    EXPECT_EQ(file.sha256, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_TRUE(fs::is_regular_file(file.path));
    EXPECT_EQ(fs::file_size(file.path), 0u);
}

TEST_F(ReceiverTest, CountsWhatItCannotUse)
{
    const Transfer& t = build(random_bytes(40'000, 6));
    const Transfer& other = build(random_bytes(40'000, 7));
    Receiver receiver(work_.path());
    Bytes damaged = shard(t, 0, 1);
    // Flips a single bit, enough for the CRC32 check to refuse the packet.
    damaged[100] ^= 0x20;
    // 40,000 bytes make blocks 0 and 1, so block 2 comes in a well-formed packet that only the
    // range check can turn down.
    Bytes beyond = TarnfoldBinaryEncoder().encode_shard(t.metadata.transfer_id_bytes, 2, 0, Bytes(1200, 1), false);
    // The order matters: until a START names the transfer no packet can be called foreign, and a
    // repeat needs its first copy ahead of it.
    const std::vector<std::pair<Bytes, PacketOutcome>> steps = {
        {transfers_.build_start_payload(t), PacketOutcome::Start},
        {shard(t, 0, 0), PacketOutcome::NewShard},
        {shard(t, 0, 0), PacketOutcome::Repeated},
        {transfers_.build_start_payload(t), PacketOutcome::Repeated},
        {damaged, PacketOutcome::Invalid},
        {Bytes{'h', 't', 't', 'p', 's', ':', '/', '/', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', '/'},
         PacketOutcome::Invalid},
        {Bytes{'n', 'o'}, PacketOutcome::Invalid},
        {beyond, PacketOutcome::Invalid},
        {transfers_.build_start_payload(other), PacketOutcome::Foreign},
        {shard(other, 0, 0), PacketOutcome::Foreign},
        {transfers_.build_end_payload(other), PacketOutcome::Foreign},
        {transfers_.build_end_primary_payload(t), PacketOutcome::End},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(receiver.push(steps[i].first), steps[i].second) << i;
    const ReceiverCounts& counts = receiver.counts();
    // 1 new, 2 repeated, 3 foreign and 4 invalid make 10; the other two are the accepted START and
    // the END_PRIMARY. The 2 repeats are one shard and one START.
    EXPECT_EQ(counts.packets, 12);
    EXPECT_EQ(counts.new_shards, 1);
    EXPECT_EQ(counts.repeated, 2);
    EXPECT_EQ(counts.foreign, 3);
    EXPECT_EQ(counts.invalid, 4);
    // Reasons are keyed by their text, so rewording one in the receiver also changes this map.
    EXPECT_EQ(counts.invalid_reasons, (std::map<std::string, std::int64_t>{{"CRC32 inválido", 1},
                                                                          {"magic inválido", 1},
                                                                          {"paquete demasiado corto", 1},
                                                                          {"bloque fuera de rango", 1}}));
    EXPECT_FALSE(receiver.failed());
}

TEST_F(ReceiverTest, ShardsBeforeTheStartAreKeptForIt)
{
    const Bytes bytes = random_bytes(100'000, 8);
    const Transfer& t = build(bytes);
    const Transfer& other = build(random_bytes(30'000, 9));
    std::vector<Bytes> packets = cycle(t, 4);
    // A camera switched on halfway through the cycle, while a stray code of
    // another transfer was in view.
    std::rotate(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(packets.size() / 2), packets.end());
    // Placed near the front, well ahead of the START that the rotation moved to the middle, so the
    // receiver must hold them without knowing that they belong elsewhere.
    packets.insert(packets.begin() + 3, {shard(other, 0, 5), transfers_.build_end_payload(other)});

    Receiver receiver(work_.path());
    std::size_t early = 0;
    for (const Bytes& p : packets) {
        const PacketOutcome outcome = receiver.push(p);
        // Asked after the push, so the outcome of the START itself is not held to this. A second
        // copy can be told as a repeat even before the START.
        if (!receiver.has_start()) {
            EXPECT_TRUE(outcome == PacketOutcome::Early || outcome == PacketOutcome::Repeated);
            ++early;
        }
    }
    EXPECT_GT(early, 100u);
    ASSERT_TRUE(receiver.complete());
    // Both strays came in before the START and are counted as foreign once it tells which transfer
    // is wanted.
    EXPECT_EQ(receiver.counts().foreign, 2);
    EXPECT_EQ(read_bytes(receiver.finish().path), bytes);
}

TEST_F(ReceiverTest, AStartLargerThanTheDiskHoldsIsRefusedBeforeAnyWrite)
{
    const Transfer& t = build(random_bytes(40'000, 12));
    // As many blocks as a START can say: some 120 TB.
    TransferMetadata huge = t.metadata;
    huge.total_blocks = 0xFFFFFFFF;
    // The 64-bit factor comes first so that the product is not cut to 32 bits: 4,294,967,295 × 24
    // × 1,200 = 123,695,058,096,000, the figure in the message below.
    huge.transfer_size = huge.original_size = std::uint64_t{0xFFFFFFFF} * DATA_SHARDS * SHARD_SIZE;
    Receiver receiver(work_.path());
    EXPECT_EQ(receiver.push(TarnfoldBinaryEncoder().encode_start(huge)), PacketOutcome::Conflict);
    EXPECT_TRUE(receiver.failed());
    EXPECT_TRUE(receiver.too_large());
    EXPECT_EQ(receiver.failure(), "el archivo anunciado (123695058096000 bytes) no cabe en el disco");
    // Block 0xFFFFFFFE is the last one announced and so within range; it is ignored because the
    // receiver has already failed.
    EXPECT_EQ(receiver.push(TarnfoldBinaryEncoder().encode_shard(t.metadata.transfer_id_bytes, 0xFFFFFFFE, 0,
                                                                 Bytes(SHARD_SIZE, 1), false)),
              PacketOutcome::Ignored);
    EXPECT_TRUE(work_entries().empty()) << "nothing written";

    // Created after the check above, because this folder lies inside work_ and would count as an
    // entry there.
    Receiver fitting(fresh_work("fitting"));
    EXPECT_EQ(fitting.push(transfers_.build_start_payload(t)), PacketOutcome::Start);
    EXPECT_FALSE(fitting.too_large());
}

// An automatic ZIP announcing 2^60 unpacked bytes fails as too large, even
// where the room cannot be asked (a work folder not there yet).
TEST_F(ReceiverTest, AnAbsurdUnpackedSizeIsTooLargeWhateverTheRoom)
{
    const Transfer& zipped = build(wordy_bytes(20'000, 15), "words.txt", true);
    ASSERT_TRUE(zipped.metadata.auto_extract);
    TransferMetadata absurd = zipped.metadata;
    // Only the unpacked size is raised. The ZIP itself stays small, so the refusal has to come
    // from original_size.
    absurd.original_size = std::uint64_t{1} << 60;
    for (const fs::path& work : {fresh_work("known"), work_.path() / "not-there"}) {
        Receiver receiver(work);
        EXPECT_EQ(receiver.push(TarnfoldBinaryEncoder().encode_start(absurd)), PacketOutcome::Conflict) << work;
        EXPECT_TRUE(receiver.too_large()) << work;
    }
}

TEST_F(ReceiverTest, FinishStopsWhenAskedAndLeavesOnlyThePart)
{
    const Bytes plain = random_bytes(30'000, 13);
    const Transfer& zipped = build(wordy_bytes(200'000, 14), "words.txt", true);
    // Covers both ways of finishing: for the ZIP, a stop must not leave a half-unpacked file
    // beside the part.
    for (const Transfer* t : {&build(plain), &zipped}) {
        SCOPED_TRACE(t->metadata.transfer_filename);
        const fs::path work = fresh_work(t->short_id);
        Receiver receiver(work);
        push_all(receiver, every_shard(*t, transfers_.build_start_payload(*t)));
        ASSERT_TRUE(receiver.complete());
        EXPECT_THROW(receiver.finish([] { return true; }), ReceiveInterrupted);
        // The receiver still exists at this point, unlike in the tests that expect an empty
        // folder, which look after it is destroyed.
        EXPECT_EQ(testing::entries_of(work), std::vector<fs::path>{work / "transfer.part"});
    }
}

TEST_F(ReceiverTest, AContradictionFailsTheTransfer)
{
    const Transfer& t = build(random_bytes(60'000, 10));
    const Transfer& small = build(random_bytes(5'000, 11));
    const TarnfoldBinaryEncoder encoder;
    const Bytes& id = t.metadata.transfer_id_bytes;
    const auto start = [&](const Transfer& x) { return transfers_.build_start_payload(x); };
    // Packs filler bytes with the real encoder, so the packet passes the format checks and can be
    // refused only for contradicting something else.
    const auto forged = [&](const Transfer& x, std::int64_t block, int index, std::uint8_t fill) {
        return encoder.encode_shard(x.metadata.transfer_id_bytes, block, index, Bytes(1200, fill), index >= 24);
    };
    std::vector<Bytes> block0;
    // All 24 data shards of block 0, enough to rebuild it, so that a parity shard can be compared
    // with what the receiver works out itself.
    for (int s = 0; s < 24; ++s) block0.push_back(shard(t, 0, s));
    TransferMetadata renamed = t.metadata;
    renamed.transfer_filename = "other.bin";
    TransferMetadata rehashed = t.metadata;
    rehashed.transfer_sha256 = std::string(64, 'A');
    TransferMetadata resized = t.metadata;
    resized.total_blocks = 2;
    // Carries the right SHA-256 but 2 blocks where 60,000 bytes need 3, so only the count
    // contradicts the START. The payload is the digest followed by the count in 32 bits.
    const Bytes end_resized = make_packet(TYPE_END, id, 0, 0, 0, [&] {
        Bytes payload = sha_bytes(std::string_view(t.metadata.transfer_sha256));
        put_u32(payload, 2);
        return payload;
    }());

    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        std::string message;
    };
    // In each case the last packet brings the contradiction to light. Where that is the START,
    // what was kept before it is judged only then.
    std::vector<Case> cases = {
        {"one shard, two contents", {start(t), shard(t, 0, 3), forged(t, 0, 3, 7)}, "shard inconsistente 0:3"},
        {"a shard against its rebuilt block", {}, "shard inconsistente 0:30"},
        {"a never-shown shard that is not zero", {start(small), forged(small, 0, 10, 1)}, "shard inconsistente 0:10"},
        {"the same START twice, told apart", {start(t), encoder.encode_start(renamed)},
         "START distinto para la misma transferencia"},
        {"END with another SHA-256", {start(t), encoder.encode_end(rehashed)}, "END no concuerda con START"},
        {"END_PRIMARY with another block count", {start(t), end_resized}, "END no concuerda con START"},
        {"two contents before the START", {forged(t, 1, 2, 1), forged(t, 1, 2, 2), start(t)},
         "shard inconsistente 1:2"},
        {"END before a START it contradicts", {encoder.encode_end(rehashed), start(t)}, "END no concuerda con START"},
    };
    // Filled in here because the initializer cannot splice in the 24 packets of block0.
    cases[1].packets = {start(t)};
    cases[1].packets.insert(cases[1].packets.end(), block0.begin(), block0.end());
    cases[1].packets.push_back(forged(t, 0, 30, 9));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path work = fresh_work(std::to_string(i));
        {
            // The inner scope destroys the receiver before the folder is checked, and by then
            // nothing of its own may be left in it.
            Receiver receiver(work);
            // Pushes all but the last packet. None of them may fail the transfer, or the last push
            // would return Ignored in place of Conflict.
            for (std::size_t p = 0; p + 1 < c.packets.size(); ++p) receiver.push(c.packets[p]);
            EXPECT_EQ(receiver.push(c.packets.back()), PacketOutcome::Conflict);
            EXPECT_TRUE(receiver.failed());
            EXPECT_EQ(receiver.failure(), c.message);
            // Even a true shard is ignored now: failure is final, and finish() repeats the reason.
            EXPECT_EQ(receiver.push(shard(t, 0, 0)), PacketOutcome::Ignored);
            expect_finish_fails(receiver, c.message);
        }
        EXPECT_TRUE(testing::entries_of(work).empty());
    }
}

TEST_F(ReceiverTest, TheRebuiltFileMustMatchItsStart)
{
    const Bytes plain = random_bytes(5'000, 12);
    const Transfer& t = build(plain, "plain.bin");
    const Bytes words = wordy_bytes(20'000, 13);
    const Transfer& zipped = build(words, "words.txt", true);
    ASSERT_EQ(zipped.metadata.compression, COMPRESSION_ZIP);
    // The "ZIP sizes swapped" case needs the ZIP to be the smaller one: announced as 20,000 bytes,
    // it is read on into the zeros behind its end, and its hash changes.
    ASSERT_LT(zipped.file_size(), 20'000);

    // The same ZIP machinery around two files, announced as one.
    const fs::path two = files_.path() / "two.zip";
    write_zip(two, {{files_.write("a.txt", "a"), "a.txt"}, {files_.write("b.txt", "b"), "b.txt"}});
    // Name, size and hash are all true of a.txt, so the second entry is the only thing wrong.
    const PreparedPayload two_payload =
        PreparedPayload{two, "two.zip", false}.with_original("a.txt", 1, sha256_file(files_.path() / "a.txt"),
                                                             COMPRESSION_ZIP, true);
    const Transfer& two_files = build(two_payload);
    // Announced with the true size and hash of plain.bin, so the transfer itself checks out and
    // the failure comes from opening it as a ZIP.
    const PreparedPayload not_zip =
        PreparedPayload{files_.path() / "plain.bin", "plain.bin", false}.with_original(
            "plain.bin", 5'000, t.metadata.transfer_sha256, COMPRESSION_ZIP, true);
    const Transfer& fake_zip = build(not_zip);

    // Alters a copy of the metadata and encodes it again, which gives a well-formed START that is
    // false only where the case says so. The shards stay the true ones.
    const auto changed = [](const Transfer& x, const std::function<void(TransferMetadata&)>& change) {
        TransferMetadata m = x.metadata;
        change(m);
        return TarnfoldBinaryEncoder().encode_start(m);
    };
    struct Case {
        const char* name;
        const Transfer& transfer;
        Bytes start;
        std::string message;
    };
    // The transfer is judged before what it holds, so swapped ZIP hashes fail on the hash of the
    // ZIP, not of the text. With the size cut to 4,000, shard 3, bytes 3,600 to 4,799, still
    // carries data past the announced end.
    const Case cases[] = {
        {"wrong transfer SHA-256", t, changed(t, [](auto& m) { m.transfer_sha256 = std::string(64, 'B'); }),
         "el SHA-256 del archivo recibido no coincide con el anunciado"},
        {"size cut inside the last block", t, changed(t, [](auto& m) { m.transfer_size = 4'000; }),
         "bytes no nulos tras el final del archivo en el bloque 0"},
        {"uncompressed, other original size", t, changed(t, [](auto& m) { m.original_size = 5'001; }),
         "el archivo original anunciado no coincide con el enviado"},
        {"uncompressed, other original SHA-256", t,
         changed(t, [](auto& m) { m.original_sha256 = std::string(64, 'C'); }),
         "el archivo original anunciado no coincide con el enviado"},
        {"ZIP sizes swapped", zipped, changed(zipped, [](auto& m) { std::swap(m.original_size, m.transfer_size); }),
         "el SHA-256 del archivo recibido no coincide con el anunciado"},
        {"ZIP hashes swapped", zipped,
         changed(zipped, [](auto& m) { std::swap(m.original_sha256, m.transfer_sha256); }),
         "el SHA-256 del archivo recibido no coincide con el anunciado"},
        {"ZIP holding a byte more", zipped, changed(zipped, [](auto& m) { m.original_size -= 1; }),
         "el tamaño del archivo extraído no coincide con el anunciado"},
        {"ZIP holding a byte less", zipped, changed(zipped, [](auto& m) { m.original_size += 1; }),
         "el tamaño del archivo extraído no coincide con el anunciado"},
        {"ZIP with other content", zipped, changed(zipped, [](auto& m) { m.original_sha256 = std::string(64, 'D'); }),
         "el SHA-256 del archivo extraído no coincide con el anunciado"},
        {"ZIP of another name", zipped, changed(zipped, [](auto& m) { m.original_filename = "other.txt"; }),
         "el ZIP no contiene el archivo anunciado"},
        {"ZIP of two files", two_files, transfers_.build_start_payload(two_files),
         "el ZIP debe contener exactamente un archivo"},
        {"not a ZIP at all", fake_zip, transfers_.build_start_payload(fake_zip), "el ZIP recibido no se puede abrir"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path work = fresh_work(std::to_string(i));
        {
            Receiver receiver(work);
            push_all(receiver, every_shard(c.transfer, c.start));
            // A false START may come to light while shards arrive or only in finish(). Either
            // state is accepted, as finish() must name the same reason in both.
            ASSERT_TRUE(receiver.complete() || receiver.failed());
            expect_finish_fails(receiver, c.message);
        }
        EXPECT_TRUE(testing::entries_of(work).empty());
    }
}

TEST_F(ReceiverTest, AnAutomaticZipGivesBackTheFileItHolds)
{
    const Bytes words = wordy_bytes(70'000, 14);
    const Transfer& t = build(words, "notes.txt", true);
    ASSERT_TRUE(t.metadata.auto_extract);
    Receiver receiver(work_.path());
    push_all(receiver, cycle(t, 2));
    const ReceivedFile file = receiver.finish();
    // Once unpacked, name, size and bytes are those of the text, not of the ZIP that was sent.
    EXPECT_TRUE(file.extracted);
    EXPECT_EQ(file.name, "notes.txt");
    EXPECT_EQ(file.size, words.size());
    EXPECT_EQ(read_bytes(file.path), words);
    EXPECT_EQ(work_entries(), std::vector<fs::path>{file.path}) << "the ZIP stayed";
}

}  // namespace
}  // namespace tarnfold

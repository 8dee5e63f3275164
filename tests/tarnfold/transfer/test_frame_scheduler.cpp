// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/frame_scheduler.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

// Block b, shard s, flagged as parity from shard 24 up like every slot should be.
ShardRef B(std::int64_t block, int shard)
{
    // Derives the parity flag from the shard index, so comparing whole slots also checks that the
    // scheduler set the flag to match.
    return ShardRef{block, shard, shard >= DATA_SHARDS};
}

// Reads just the first slot of each frame, so it describes a frame fully only when all its codes
// show the same shard, as in the closing burst. A frame without slots would break front().
std::vector<int> shard_indices(const std::vector<QrFrame>& frames)
{
    std::vector<int> out;
    for (const QrFrame& frame : frames) out.push_back(frame.slots.front().shard_index);
    return out;
}

// Copies both views into one list, so the primary and repair parts can be compared with the full
// grid in a single check.
std::vector<QrFrame> concat(std::span<const QrFrame> a, std::span<const QrFrame> b)
{
    std::vector<QrFrame> out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// 6 blocks, 4 codes, 147,000 bytes: 5 full blocks and 3 useful shards.
TEST(FrameSchedulerTest, SixBlocksWithShortLastBlock)
{
    // Six blocks on 4 codes need two groups, so each shard takes two frames. 24 + 4 primary shards
    // give 56 frames and the other 8 parity shards give 16, 72 in all.
    const FrameScheduler s(6, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 4, 3);
    ASSERT_EQ(s.primary_frames().size(), 56u);
    ASSERT_EQ(s.repair_frames().size(), 16u);
    ASSERT_EQ(s.all_grid_frames().size(), 72u);
    EXPECT_EQ(s.last_block_useful(), 3);

    struct Row {
        int frame;
        FramePhase phase;
        std::vector<ShardRef> slots;
    };
    // The second group is 4, 5, 5, 5, filled up with the last block, and turns left by shard % 4:
    // shard 1 gives 5, 5, 5, 4 and shard 3 gives 5, 4, 5, 5. Block 5 has 3 useful shards, so its
    // data slots show shard % 3, as in frame 9, where shard 4 becomes 1. Parity slots are not
    // replaced.
    const std::vector<Row> rows = {
        {0, FramePhase::Primary, {B(0, 0), B(1, 0), B(2, 0), B(3, 0)}},
        {1, FramePhase::Primary, {B(4, 0), B(5, 0), B(5, 0), B(5, 0)}},
        {2, FramePhase::Primary, {B(0, 1), B(1, 1), B(2, 1), B(3, 1)}},
        {3, FramePhase::Primary, {B(5, 1), B(5, 1), B(5, 1), B(4, 1)}},
        {5, FramePhase::Primary, {B(5, 2), B(5, 2), B(4, 2), B(5, 2)}},
        {7, FramePhase::Primary, {B(5, 0), B(4, 3), B(5, 0), B(5, 0)}},
        {9, FramePhase::Primary, {B(4, 4), B(5, 1), B(5, 1), B(5, 1)}},
        {47, FramePhase::Primary, {B(5, 2), B(4, 23), B(5, 2), B(5, 2)}},
        {48, FramePhase::Primary, {B(0, 24), B(1, 24), B(2, 24), B(3, 24)}},
        {49, FramePhase::Primary, {B(4, 24), B(5, 24), B(5, 24), B(5, 24)}},
        {55, FramePhase::Primary, {B(5, 27), B(4, 27), B(5, 27), B(5, 27)}},
        {56, FramePhase::Repair, {B(0, 28), B(1, 28), B(2, 28), B(3, 28)}},
        {57, FramePhase::Repair, {B(4, 28), B(5, 28), B(5, 28), B(5, 28)}},
        {71, FramePhase::Repair, {B(5, 35), B(4, 35), B(5, 35), B(5, 35)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("frame " + std::to_string(row.frame));
        const QrFrame& frame = s.all_grid_frames()[static_cast<std::size_t>(row.frame)];
        EXPECT_EQ(frame.frame_index, row.frame);
        EXPECT_EQ(frame.phase, row.phase);
        EXPECT_EQ(frame.slots, row.slots);
    }

    // Six data slots cycle through the useful shards 0 to 2, then the first two parity shards
    // follow.
    const std::vector<int> burst_shards = {0, 1, 2, 0, 1, 2, 24, 25};
    ASSERT_EQ(s.closing_burst().size(), burst_shards.size());
    for (std::size_t k = 0; k < burst_shards.size(); ++k) {
        const QrFrame& frame = s.closing_burst()[k];
        // Burst frames continue the grid's numbering, so the first one after 72 grid frames has
        // index 72. They are marked Primary although they come after the repair frames.
        EXPECT_EQ(frame.frame_index, 72 + static_cast<int>(k));
        EXPECT_EQ(frame.phase, FramePhase::Primary);
        EXPECT_EQ(frame.slots, std::vector<ShardRef>(4, B(5, burst_shards[k]))) << "burst " << k;
    }
}

// Frames 2s and 2s+1 both belong to shard s: the order is shard-major across groups.
TEST(FrameSchedulerTest, ShardMajorOrderAcrossGroups)
{
    const FrameScheduler s(6, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 4, 3);
    for (int shard = 0; shard < 36; ++shard) {
        SCOPED_TRACE("shard " + std::to_string(shard));
        const QrFrame& first = s.all_grid_frames()[static_cast<std::size_t>(2 * shard)];
        for (const ShardRef& slot : first.slots) EXPECT_EQ(slot.shard_index, shard);
        // Block 4 is never replaced, so it shows the frame's own shard.
        const QrFrame& second = s.all_grid_frames()[static_cast<std::size_t>(2 * shard + 1)];
        // Counts block 4 because the rotation moves it between slots; it must turn up exactly
        // once, wherever it lands.
        int block4 = 0;
        for (const ShardRef& slot : second.slots) {
            if (slot.block_index == 4) {
                ++block4;
                EXPECT_EQ(slot.shard_index, shard);
            }
        }
        EXPECT_EQ(block4, 1);
    }
}

// One block: the group is the last block four times, never rotated.
TEST(FrameSchedulerTest, SingleBlockFrames)
{
    struct Case {
        std::string name;
        std::optional<int> useful;
        std::vector<int> grid_shards;
        std::vector<int> burst_shards;
    };
    // 5,000 bytes fill 5 shards of 1200, the last only partly, so data frame f shows f % 5 and
    // frame 23 shows 3. With 0 useful shards nothing is replaced and there is no burst.
    const std::vector<Case> cases = {
        {"5,000-byte file",
         5,
         {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3,
          24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35},
         {0, 1, 2, 3, 4, 0, 24, 25}},
        {"empty file",
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameScheduler s(1, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 4, c.useful);
        ASSERT_EQ(s.all_grid_frames().size(), 36u);
        // With a single group the frame index is also the shard index, so the first 28 frames are
        // primary.
        for (std::size_t f = 0; f < 36; ++f) {
            const QrFrame& frame = s.all_grid_frames()[f];
            EXPECT_EQ(frame.frame_index, static_cast<int>(f));
            EXPECT_EQ(frame.phase, f < 28 ? FramePhase::Primary : FramePhase::Repair) << "frame " << f;
            EXPECT_EQ(frame.slots, std::vector<ShardRef>(4, B(0, c.grid_shards[f]))) << "frame " << f;
        }
        EXPECT_EQ(shard_indices(s.closing_burst()), c.burst_shards);
        for (std::size_t k = 0; k < s.closing_burst().size(); ++k) {
            EXPECT_EQ(s.closing_burst()[k].frame_index, 36 + static_cast<int>(k));
        }
    }
}

TEST(FrameSchedulerTest, TwoFullBlocks)
{
    // The useful count is left out here, which means a full last block, so no data slot is
    // replaced.
    const FrameScheduler two(2, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 2);
    ASSERT_EQ(two.all_grid_frames().size(), 36u);
    for (int shard = 0; shard < 36; ++shard) {
        // Both blocks fit in one group, which turns by shard % 2: even shards show 0, 1 and odd
        // shards 1, 0.
        const std::vector<ShardRef> expected = shard % 2 == 0
                                                   ? std::vector<ShardRef>{B(0, shard), B(1, shard)}
                                                   : std::vector<ShardRef>{B(1, shard), B(0, shard)};
        EXPECT_EQ(two.all_grid_frames()[static_cast<std::size_t>(shard)].slots, expected)
            << "2 codes, shard " << shard;
    }

    // With one code each block is its own group, so frame 2 * shard + block holds that block
    // alone.
    const FrameScheduler one(2, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 1);
    ASSERT_EQ(one.all_grid_frames().size(), 72u);
    for (int shard = 0; shard < 36; ++shard) {
        for (int block = 0; block < 2; ++block) {
            EXPECT_EQ(one.all_grid_frames()[static_cast<std::size_t>(2 * shard + block)].slots,
                      std::vector<ShardRef>{B(block, shard)})
                << "1 code, shard " << shard << " block " << block;
        }
    }
    // A full last block has more than six useful shards, so the burst takes 0 to 5 without
    // repeating, then two parity shards.
    EXPECT_EQ(shard_indices(one.closing_burst()), (std::vector<int>{0, 1, 2, 3, 4, 5, 24, 25}));
    EXPECT_EQ(one.closing_burst().front().slots, std::vector<ShardRef>{B(1, 0)});
}

// 5 blocks, 4 codes: the second group is block 4 alone and stays in place.
TEST(FrameSchedulerTest, LoneLastBlockGroupIsNotRotated)
{
    const FrameScheduler s(5, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 4);
    ASSERT_EQ(s.all_grid_frames().size(), 72u);
    for (int shard = 0; shard < 36; ++shard) {
        // Group 1 holds block 4 alone, so it fills all four codes and every odd frame shows the
        // same slot four times.
        EXPECT_EQ(s.all_grid_frames()[static_cast<std::size_t>(2 * shard + 1)].slots,
                  std::vector<ShardRef>(4, B(4, shard)))
            << "shard " << shard;
    }
}

// How the last block's useful count shapes its data slots and the burst.
TEST(FrameSchedulerTest, LastBlockUsefulShards)
{
    struct Case {
        std::string name;
        std::optional<int> useful;
        int primary_parity;
        int stored_useful;
        std::vector<int> burst_shards;
    };
    // Negative counts are stored as 0, but 30 is kept as given and behaves like a full block. With
    // one useful shard the burst repeats it six times. Without primary parity the burst loses its
    // two parity frames and keeps the data ones.
    const std::vector<Case> cases = {
        {"omitted means full", std::nullopt, 4, 24, {0, 1, 2, 3, 4, 5, 24, 25}},
        {"exact block boundary", 24, 4, 24, {0, 1, 2, 3, 4, 5, 24, 25}},
        {"one useful shard", 1, 4, 1, {0, 0, 0, 0, 0, 0, 24, 25}},
        {"three useful shards", 3, 4, 3, {0, 1, 2, 0, 1, 2, 24, 25}},
        {"negative is empty", -7, 4, 0, {}},
        {"more than a block", 30, 4, 30, {0, 1, 2, 3, 4, 5, 24, 25}},
        {"no primary parity", 24, 0, 24, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameScheduler s(6, DATA_SHARDS, c.primary_parity, MAX_PARITY_SHARDS, 4, c.useful);
        EXPECT_EQ(s.last_block_useful(), c.stored_useful);
        EXPECT_EQ(shard_indices(s.closing_burst()), c.burst_shards);

        const int u = c.stored_useful;
        // Replacement applies only between 1 and 23 useful shards: at 0 there is nothing to
        // repeat, and from 24 up every data shard is useful.
        const bool replaces = u > 0 && u < DATA_SHARDS;
        for (const QrFrame& frame : s.all_grid_frames()) {
            // Every frame belongs to one shard; blocks 0-3 carry it unchanged.
            const int shard = frame.frame_index / 2;
            for (const ShardRef& slot : frame.slots) {
                // Expects a replacement only on the last block, in data shards at or past the
                // useful count. With u = 3, frame 15 is shard 7, so block 5 shows 7 % 3 = 1 there
                // while block 4 still shows 7.
                const bool replaced = slot.block_index == 5 && replaces && shard < DATA_SHARDS && shard >= u;
                // The modulo is evaluated only for replaced slots, which require u > 0, so the
                // empty case does not divide by zero.
                EXPECT_EQ(slot, B(slot.block_index, replaced ? shard % u : shard))
                    << "frame " << frame.frame_index;
            }
        }
    }
}

TEST(FrameSchedulerTest, RejectsBadArguments)
{
    // Zero and a negative count must both be refused with the same text, and the other arguments
    // keep their defaults.
    for (std::int64_t blocks : {0, -3}) {
        try {
            FrameScheduler s(blocks);
            ADD_FAILURE() << "no error for " << blocks << " blocks";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "total_blocks debe ser >= 1");
        }
    }
    // Zero codes per frame would make the number of groups a division by zero, so the constructor
    // has to refuse it. Only the exception type is checked here.
    EXPECT_THROW(FrameScheduler(3, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 0),
                 std::invalid_argument);
}

// Properties every schedule keeps, whatever its shape.
TEST(FrameSchedulerTest, FramesAreNumberedAndShaped)
{
    struct Case {
        std::int64_t blocks;
        int qr;
        std::optional<int> useful;
    };
    // The shapes cover a single empty block, last groups that are partly filled, and a long
    // schedule: 1821 blocks on 4 codes make 456 groups, the last holding one block.
    const std::vector<Case> cases = {{1, 1, 0}, {3, 2, 7}, {7, 4, 1}, {9, 4, std::nullopt}, {1821, 4, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.qr) + " codes");
        const FrameScheduler s(c.blocks, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, c.qr, c.useful);
        // Division rounded up, so a partly filled last group still counts: 9 blocks on 4 codes
        // give (9 + 3) / 4 = 3 groups.
        const std::int64_t groups = (c.blocks + c.qr - 1) / c.qr;
        // Each group appears once per shard: 28 primary shards, then 8 repair shards.
        EXPECT_EQ(static_cast<std::int64_t>(s.primary_frames().size()), 28 * groups);
        EXPECT_EQ(static_cast<std::int64_t>(s.repair_frames().size()), 8 * groups);
        EXPECT_EQ(concat(s.primary_frames(), s.repair_frames()), s.all_grid_frames());

        // Runs on from the grid into the burst without a reset, so it proves one gapless numbering
        // over both lists.
        int next = 0;
        std::vector<int> seen(static_cast<std::size_t>(c.blocks), 0);
        // The list holds pointers to avoid copying the frames. The grid must come first, because
        // its indices start at 0.
        for (const auto* list : {&s.all_grid_frames(), &s.closing_burst()}) {
            for (const QrFrame& frame : *list) {
                EXPECT_EQ(frame.frame_index, next++);
                ASSERT_EQ(frame.slots.size(), static_cast<std::size_t>(c.qr));
                for (const ShardRef& slot : frame.slots) {
                    EXPECT_EQ(slot.is_parity, slot.shard_index >= DATA_SHARDS);
                    // These two are ASSERTs because the block index is used below as a vector
                    // index; a value out of range must end the test first.
                    ASSERT_GE(slot.block_index, 0);
                    ASSERT_LT(slot.block_index, c.blocks);
                }
            }
        }
        // Each block is on exactly one grid frame per shard.
        for (const QrFrame& frame : s.all_grid_frames()) {
            // One flag per block, so a last block repeated over several codes of one frame counts
            // once for that frame.
            std::vector<bool> here(static_cast<std::size_t>(c.blocks), false);
            for (const ShardRef& slot : frame.slots) here[static_cast<std::size_t>(slot.block_index)] = true;
            for (std::size_t b = 0; b < here.size(); ++b) seen[b] += here[b] ? 1 : 0;
        }
        // 36 is one frame for each data and parity shard. Only block indices are counted, so
        // replaced data slots on the last block do not change the result.
        for (std::size_t b = 0; b < seen.size(); ++b) EXPECT_EQ(seen[b], 36) << "block " << b;
    }
}

}  // namespace
}  // namespace tarnfold

namespace tarnfold {
namespace {

// The static count must agree with a schedule that is really built, so callers can size one
// without building it. For 5 blocks on 4 codes both give 2 groups * 36 = 72.
TEST(FrameSchedulerCount, CountingMatchesBuilding)
{
    // Includes counts below, equal to and just above each code count, where rounding up matters.
    // 1821 divides evenly by 3 but not by 2 or 4.
    for (const std::int64_t blocks : {1, 2, 3, 4, 5, 6, 9, 1821}) {
        for (const int codes : {1, 2, 3, 4}) {
            // Built with 3 useful shards, while the count takes no such argument: a short last
            // block changes which shards are shown, not how many grid frames there are. The
            // closing burst is not part of the count.
            const FrameScheduler built(blocks, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, codes, 3);
            EXPECT_EQ(FrameScheduler::grid_frame_count(blocks, DATA_SHARDS, PRIMARY_PARITY_SHARDS,
                                                       MAX_PARITY_SHARDS, codes),
                      static_cast<std::int64_t>(built.all_grid_frames().size()))
                << blocks << " blocks, " << codes << " codes";
        }
    }
}

}  // namespace
}  // namespace tarnfold

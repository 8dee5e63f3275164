// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/frame_scheduler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnfold {

namespace {

// One group of blocks sharing a frame, padded to the frame's slot count.
struct BlockGroup {
    // Once built, holds exactly qr_per_frame entries, so slots can be indexed modulo that count.
    // With 5 blocks and 2 slots the groups are {0,1}, {2,3} and {4,4}.
    std::vector<std::int64_t> blocks;
    // Set only for the group that holds the last block together with earlier ones, even when that
    // group needed no padding.
    bool rotates = false;
};

// Both arguments must be at least 1, which the constructor checks before any call: qr_per_frame is
// the divisor below and the step of the loop.
std::vector<BlockGroup> block_groups(std::int64_t total_blocks, int qr_per_frame)
{
    const std::int64_t last = total_blocks - 1;
    std::vector<BlockGroup> groups;
    groups.reserve(static_cast<std::size_t>((total_blocks + qr_per_frame - 1) / qr_per_frame));
    for (std::int64_t g = 0; g < total_blocks; g += qr_per_frame) {
        BlockGroup group;
        group.blocks.reserve(static_cast<std::size_t>(qr_per_frame));
        const std::int64_t stop = std::min(g + qr_per_frame, total_blocks);
        for (std::int64_t b = g; b < stop; ++b) group.blocks.push_back(b);
        while (static_cast<int>(group.blocks.size()) < qr_per_frame) group.blocks.push_back(stop - 1);
        // A group of the last block alone looks the same however it is turned.
        group.rotates = stop - 1 == last && g != last;
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace

FrameScheduler::FrameScheduler(std::int64_t total_blocks, int data_shards, int primary_parity,
                               int max_parity, int qr_per_frame,
                               std::optional<int> last_block_useful_shards)
    : total_blocks_(total_blocks),
      data_shards_(data_shards),
      primary_parity_(primary_parity),
      max_parity_(max_parity),
      qr_per_frame_(qr_per_frame),
      last_block_useful_(last_block_useful_shards ? std::max(0, *last_block_useful_shards)
                                                  : data_shards)
{
    if (total_blocks < 1) throw std::invalid_argument("total_blocks debe ser >= 1");
    // A zero slot count would never advance through the groups.
    if (qr_per_frame < 1) throw std::invalid_argument("qr_per_frame debe ser >= 1");

    // Rows [0, primary_end) are primary and [primary_end, repair_end) are repair. With 4 data
    // shards, primary parity 2 and maximum parity 5, rows 0 to 5 are primary and 6 to 8 repair.
    // The repair range is empty when max_parity does not exceed primary_parity.
    const int primary_end = data_shards_ + primary_parity_;
    const int repair_end = data_shards_ + max_parity_;
    grid_frames_.reserve(static_cast<std::size_t>(
        grid_frame_count(total_blocks_, data_shards_, primary_parity_, max_parity_, qr_per_frame_)));

    frames_for_range(0, primary_end, FramePhase::Primary);
    // Must be read between the two calls: it is the boundary at which primary_frames and
    // repair_frames split the one vector.
    primary_count_ = grid_frames_.size();
    frames_for_range(primary_end, repair_end, FramePhase::Repair);
    // Burst frames are numbered on from the last grid frame, so both grid ranges have to be
    // complete first.
    closing_burst_ = make_closing_burst(static_cast<int>(grid_frames_.size()));
}

std::int64_t FrameScheduler::grid_frame_count(std::int64_t total_blocks, int data_shards, int primary_parity,
                                              int max_parity, int qr_per_frame)
{
    // Gives 0 for the inputs the constructor rejects, which also keeps the division below from
    // dividing by zero.
    if (total_blocks < 1 || qr_per_frame < 1) return 0;
    // One frame per shard row and group of qr_per_frame blocks.
    const int primary_end = data_shards + primary_parity;
    const int repair_end = data_shards + max_parity;
    const std::int64_t groups = (total_blocks + qr_per_frame - 1) / qr_per_frame;
    // Each range is clamped on its own, matching the early return of frames_for_range for an empty
    // one. With 5 blocks, 2 slots and 6 + 3 shard rows, 3 groups give 27 frames.
    const int shard_rows = std::max(0, primary_end) + std::max(0, repair_end - primary_end);
    return groups * shard_rows;
}

int FrameScheduler::last_block_useful_shards(std::int64_t file_size, std::int64_t total_blocks, int data_shards,
                                             int shard_size)
{
    if (total_blocks < 1) return 0;
    // Bytes left once all earlier blocks are full; the product is computed in 64 bits from its
    // first factor on. A 2700-byte file in 2 blocks of 4 shards of 500 bytes leaves 700, which
    // rounds up to 2 shards.
    const std::int64_t remaining = file_size - (total_blocks - 1) * data_shards * static_cast<std::int64_t>(shard_size);
    if (remaining <= 0) return 0;
    const std::int64_t shards = (remaining + shard_size - 1) / shard_size;
    return static_cast<int>(std::min<std::int64_t>(data_shards, shards));
}

std::span<const QrFrame> FrameScheduler::primary_frames() const
{
    return std::span<const QrFrame>(grid_frames_).first(primary_count_);
}

std::span<const QrFrame> FrameScheduler::repair_frames() const
{
    return std::span<const QrFrame>(grid_frames_).subspan(primary_count_);
}

void FrameScheduler::frames_for_range(int shard_start, int shard_end, FramePhase phase)
{
    if (shard_start >= shard_end) return;
    // The groups are the same for every shard; only the rotation changes.
    const std::vector<BlockGroup> groups = block_groups(total_blocks_, qr_per_frame_);
    for (int s = shard_start; s < shard_end; ++s) {
        const bool is_parity = s >= data_shards_;
        // Turning by shard number moves the last block through the slots. For the padded group
        // {3,4,4}, shard 0 shows 3,4,4, shard 1 shows 4,4,3 and shard 2 shows 4,3,4.
        const int turn = s % qr_per_frame_;
        for (const BlockGroup& group : groups) {
            QrFrame frame;
            // Equals the frame's position in grid_frames_, and runs on from the primary range into
            // the repair range.
            frame.frame_index = static_cast<int>(grid_frames_.size());
            frame.phase = phase;
            frame.slots.reserve(static_cast<std::size_t>(qr_per_frame_));
            const int offset = group.rotates ? turn : 0;
            for (int j = 0; j < qr_per_frame_; ++j) {
                const std::int64_t block = group.blocks[static_cast<std::size_t>((j + offset) % qr_per_frame_)];
                frame.slots.push_back(slot_for(block, s, is_parity));
            }
            grid_frames_.push_back(std::move(frame));
        }
    }
}

ShardRef FrameScheduler::slot_for(std::int64_t block, int shard_index, bool is_parity) const
{
    const int u = last_block_useful_;
    // Data shards from u upward wrap onto the useful ones: with u = 2 of 4, shards 2 and 3 become
    // 0 and 1. Parity keeps its own index. The u > 0 test guards the modulo; with u = 0 the
    // indices stay unchanged.
    if (block == total_blocks_ - 1 && !is_parity && u > 0 && u < data_shards_ && shard_index >= u) {
        return ShardRef{block, shard_index % u, false};
    }
    return ShardRef{block, shard_index, is_parity};
}

ShardRef FrameScheduler::last_block_solo(int step) const
{
    const std::int64_t last = total_blocks_ - 1;
    // The constructor bounds last_block_useful_ only from below, so it is capped here. It must not
    // be 0, as step % u follows; make_closing_burst returns before calling in that case.
    const int u = std::min(last_block_useful_, data_shards_);
    if (step < CLOSING_USEFUL_FRAMES) return ShardRef{last, step % u, false};
    // Parity steps can occur with max_parity_ at 0 when primary_parity_ is positive; shard 0
    // stands in, since the modulo below would divide by zero.
    if (max_parity_ == 0) return ShardRef{last, 0, false};
    // Parity steps count from 0 again, so steps 6 and 7 give the first two parity shards, or the
    // same one twice if max_parity_ is 1.
    return ShardRef{last, data_shards_ + (step - CLOSING_USEFUL_FRAMES) % max_parity_, true};
}

std::vector<QrFrame> FrameScheduler::make_closing_burst(int start_index) const
{
    std::vector<QrFrame> burst;
    if (std::min(last_block_useful_, data_shards_) <= 0) return burst;
    const int count = CLOSING_USEFUL_FRAMES + (primary_parity_ > 0 ? CLOSING_PARITY_FRAMES : 0);
    burst.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        // Every slot of a burst frame holds the same shard of the last block.
        burst.push_back(QrFrame{start_index + k, FramePhase::Primary,
                                std::vector<ShardRef>(static_cast<std::size_t>(qr_per_frame_),
                                                      last_block_solo(k))});
    }
    return burst;
}

}  // namespace tarnfold

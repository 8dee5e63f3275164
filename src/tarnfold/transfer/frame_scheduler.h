// SPDX-License-Identifier: AGPL-3.0-or-later
// Which shards share each screen frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnfold/constants.h"
#include "tarnfold/models/qr_frame.h"

namespace tarnfold {

inline constexpr int CLOSING_USEFUL_FRAMES = 6;
inline constexpr int CLOSING_PARITY_FRAMES = 2;
inline constexpr int OPENING_BURST_FRAMES = 2;

// All frames are computed once at construction; the scheduler is immutable.
// Frames go shard-major; the last group of blocks is padded with its last
// block and rotated per shard, and data shards of the last block past the
// file's end are replaced by useful ones.
class FrameScheduler {
public:
    // Throws std::invalid_argument when total_blocks < 1 or qr_per_frame < 1.
    // A negative last_block_useful_shards counts as 0; none means a full block.
    explicit FrameScheduler(std::int64_t total_blocks, int data_shards = DATA_SHARDS,
                            int primary_parity = PRIMARY_PARITY_SHARDS,
                            int max_parity = MAX_PARITY_SHARDS, int qr_per_frame = QR_PER_FRAME,
                            std::optional<int> last_block_useful_shards = std::nullopt);

    // How many grid frames (primary and repair) such a scheduler holds,
    // without building them.
    static std::int64_t grid_frame_count(std::int64_t total_blocks, int data_shards = DATA_SHARDS,
                                         int primary_parity = PRIMARY_PARITY_SHARDS,
                                         int max_parity = MAX_PARITY_SHARDS, int qr_per_frame = QR_PER_FRAME);

    // How many data shards of the last block hold bytes of a `file_size`
    // file cut into `total_blocks` blocks; the others are never shown.
    static int last_block_useful_shards(std::int64_t file_size, std::int64_t total_blocks,
                                        int data_shards = DATA_SHARDS, int shard_size = SHARD_SIZE);

    std::int64_t total_blocks() const { return total_blocks_; }
    int data_shards() const { return data_shards_; }
    int primary_parity() const { return primary_parity_; }
    int max_parity() const { return max_parity_; }
    int qr_per_frame() const { return qr_per_frame_; }
    int last_block_useful() const { return last_block_useful_; }

    // Views into all_grid_frames(); valid as long as the scheduler lives.
    std::span<const QrFrame> primary_frames() const;
    std::span<const QrFrame> repair_frames() const;
    const std::vector<QrFrame>& all_grid_frames() const { return grid_frames_; }
    const std::vector<QrFrame>& closing_burst() const { return closing_burst_; }

private:
    void frames_for_range(int shard_start, int shard_end, FramePhase phase);
    ShardRef slot_for(std::int64_t block, int shard_index, bool is_parity) const;
    ShardRef last_block_solo(int step) const;
    std::vector<QrFrame> make_closing_burst(int start_index) const;

    std::int64_t total_blocks_;
    int data_shards_;
    int primary_parity_;
    int max_parity_;
    int qr_per_frame_;
    int last_block_useful_;
    std::size_t primary_count_ = 0;
    std::vector<QrFrame> grid_frames_;  // primary frames, then repair frames
    std::vector<QrFrame> closing_burst_;
};

}  // namespace tarnfold

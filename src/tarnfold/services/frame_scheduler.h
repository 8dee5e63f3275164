// Which shards share each screen frame, and the order and timing of one
// playback cycle over those frames.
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

inline constexpr std::string_view PHASE_PRIMARY = "PRIMARY";
inline constexpr std::string_view PHASE_REPAIR = "REPAIR";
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
    void frames_for_range(int shard_start, int shard_end, std::string_view phase);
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

inline constexpr std::string_view KIND_START = "START";
inline constexpr std::string_view KIND_GRID = "GRID";
inline constexpr std::string_view KIND_END_PRIMARY = "END_PRIMARY";
inline constexpr std::string_view KIND_END = "END";

// One named step of a cycle: positions [start, end).
struct PlaybackStep {
    std::string key;
    int start = 0;
    int end = 0;

    friend bool operator==(const PlaybackStep&, const PlaybackStep&) = default;
};

// The walk of one playback cycle over a scheduler: START, opening burst,
// primary frames, burst, reversed burst, END_PRIMARY, repair frames, burst,
// END. Immutable; shares ownership of its scheduler so the frames it hands
// out stay valid as long as the sequence does.
class PlaybackSequence {
public:
    // Throws std::invalid_argument for a null scheduler.
    explicit PlaybackSequence(std::shared_ptr<const FrameScheduler> scheduler);
    explicit PlaybackSequence(FrameScheduler scheduler);

    const FrameScheduler& scheduler() const { return *scheduler_; }
    const std::shared_ptr<const FrameScheduler>& shared_scheduler() const { return scheduler_; }

    int length() const { return length_; }
    int primary_count() const { return primary_count_; }
    int repair_count() const { return repair_count_; }
    int burst_count() const { return burst_count_; }
    int open_count() const { return open_count_; }
    const std::vector<QrFrame>& burst() const { return scheduler_->closing_burst(); }
    // Steps in cycle order; steps without positions are left out.
    const std::vector<PlaybackStep>& steps() const { return steps_; }

    std::string kind_at(long index) const;
    // The grid frame shown at a position, or nullptr for START/END_PRIMARY/END
    // and indices outside the cycle.
    const QrFrame* grid_at(long index) const;
    bool is_burst_at(long index) const;
    // (step key, percent 1..100) for the index clamped into the cycle.
    std::pair<std::string, int> step_at(long index) const;
    // Sum of the display times of all positions of one cycle.
    std::int64_t estimate_cycle_ms(int fps) const;

private:
    std::shared_ptr<const FrameScheduler> scheduler_;
    int primary_count_ = 0;
    int repair_count_ = 0;
    int burst_count_ = 0;
    int open_count_ = 0;
    int open_start_ = 0, open_end_ = 0;
    int primary_start_ = 0, primary_end_ = 0;
    int burst_start_ = 0, burst_end_ = 0;
    int reverse_start_ = 0, reverse_end_ = 0;
    int end_primary_pos_ = 0;
    int repair_start_ = 0, repair_end_ = 0;
    int tail_start_ = 0, tail_end_ = 0;
    int end_pos_ = 0;
    int length_ = 0;
    std::vector<PlaybackStep> steps_;
};

// Display time of a position. Unknown kinds are treated as grid frames; the
// rate is clamped to 1..MAX_FPS.
int playback_frame_delay_ms(std::string_view kind, bool is_burst, int fps);

struct EtaParts {
    std::int64_t hours = 0;
    int minutes = 0;
    int seconds = 0;

    friend bool operator==(const EtaParts&, const EtaParts&) = default;
};

// Whole seconds rounded half to even, never below 1.
EtaParts format_eta(std::int64_t ms);

}  // namespace tarnfold

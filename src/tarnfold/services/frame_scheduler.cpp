/*
 * Precomputes the frames of a transfer and lays out one playback cycle over them. The scheduler's
 * constructor splits the blocks into groups, emits one frame per shard row and group, primary rows
 * before repair rows, and then builds a short burst that repeats shards of the last block. The
 * sequence stores no frames of its own: it turns the scheduler's frame counts into adjoining
 * half-open position ranges, and the lookups by kind, frame, burst and step all test an index
 * against those ranges. The free functions at the end give display times and split a duration into
 * hours, minutes and seconds.
 */
#include "tarnfold/services/frame_scheduler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnfold {

namespace {

// Round half to even without depending on the FPU rounding mode.
double round_half_even(double x)
{
    // For example 2.5 has floor 2, which is even, and gives 2; 3.5 has floor 3, which is odd, and
    // gives 4.
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff < 0.5) return floor;
    if (diff > 0.5) return floor + 1.0;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// One group of blocks sharing a frame, padded to the frame's slot count.
struct BlockGroup {
    std::vector<std::int64_t> blocks;
    // Set just for the group that reaches the last block and starts before it, padded or not: with
    // 4 blocks and 2 slots {2, 3} rotates and {0, 1} does not.
    bool rotates = false;
};

// Cuts blocks 0..total_blocks-1 into consecutive groups. Five blocks in frames of 3 slots give {0,
// 1, 2} and {3, 4, 4}: the short group repeats its own last block, so each group fills a frame
// exactly.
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
    // These checks must come before the frame loops, which divide by the slot count and step
    // through the groups with it.
    if (total_blocks < 1) throw std::invalid_argument("total_blocks debe ser >= 1");
    // A zero slot count would never advance through the groups.
    if (qr_per_frame < 1) throw std::invalid_argument("qr_per_frame debe ser >= 1");

    // Shard rows 0 up to primary_end are primary and those from there up to repair_end are repair.
    // When max_parity is not above primary_parity the second range is empty and there are no
    // repair frames.
    const int primary_end = data_shards_ + primary_parity_;
    const int repair_end = data_shards_ + max_parity_;
    grid_frames_.reserve(static_cast<std::size_t>(
        grid_frame_count(total_blocks_, data_shards_, primary_parity_, max_parity_, qr_per_frame_)));

    frames_for_range(0, primary_end, PHASE_PRIMARY);
    // Taken between the two calls because both append to grid_frames_; this count is the boundary
    // that primary_frames and repair_frames cut at.
    primary_count_ = grid_frames_.size();
    frames_for_range(primary_end, repair_end, PHASE_REPAIR);
    // Burst frames are kept apart from the grid but numbered on from its last frame, so this has
    // to run after both ranges are built.
    closing_burst_ = make_closing_burst(static_cast<int>(grid_frames_.size()));
}

// Five blocks in 2 slots make 3 groups; with 4 data shards, primary parity 1 and maximum parity 2
// there are 5 + 1 shard rows, so 18 frames. The result must agree with what frames_for_range
// builds, as the constructor reserves by it.
std::int64_t FrameScheduler::grid_frame_count(std::int64_t total_blocks, int data_shards, int primary_parity,
                                              int max_parity, int qr_per_frame)
{
    if (total_blocks < 1 || qr_per_frame < 1) return 0;
    // One frame per shard row and group of qr_per_frame blocks.
    const int primary_end = data_shards + primary_parity;
    const int repair_end = data_shards + max_parity;
    const std::int64_t groups = (total_blocks + qr_per_frame - 1) / qr_per_frame;
    // Clamping at zero mirrors the early return of frames_for_range for an empty range.
    const int shard_rows = std::max(0, primary_end) + std::max(0, repair_end - primary_end);
    return groups * shard_rows;
}

std::span<const QrFrame> FrameScheduler::primary_frames() const
{
    return std::span<const QrFrame>(grid_frames_).first(primary_count_);
}

std::span<const QrFrame> FrameScheduler::repair_frames() const
{
    return std::span<const QrFrame>(grid_frames_).subspan(primary_count_);
}

// Appends one frame per group for shard s before going on to s + 1, so neighbouring frames carry
// different blocks where there are several groups.
void FrameScheduler::frames_for_range(int shard_start, int shard_end, std::string_view phase)
{
    if (shard_start >= shard_end) return;
    // The groups are the same for every shard; only the rotation changes.
    const std::vector<BlockGroup> groups = block_groups(total_blocks_, qr_per_frame_);
    const std::string phase_text(phase);
    for (int s = shard_start; s < shard_end; ++s) {
        const bool is_parity = s >= data_shards_;
        const int turn = s % qr_per_frame_;
        for (const BlockGroup& group : groups) {
            QrFrame frame;
            // The size before the push is this frame's own position in grid_frames_, so the index
            // runs on from primary into repair frames.
            frame.frame_index = static_cast<int>(grid_frames_.size());
            frame.phase = phase_text;
            frame.slots.reserve(static_cast<std::size_t>(qr_per_frame_));
            const int offset = group.rotates ? turn : 0;
            for (int j = 0; j < qr_per_frame_; ++j) {
                // The modulo wraps the turned group around: {3, 4, 4} in 3 slots becomes {4, 4, 3}
                // for shard 1 and is back to {3, 4, 4} for shard 3.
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
    // Only data shards of the last block are swapped. With 8 data shards of which 3 are useful,
    // shard 5 becomes 5 % 3 = 2. A useful count of 0 must not reach the modulo, and then the
    // shards keep their own index.
    if (block == total_blocks_ - 1 && !is_parity && u > 0 && u < data_shards_ && shard_index >= u) {
        return ShardRef{block, shard_index % u, false};
    }
    return ShardRef{block, shard_index, is_parity};
}

// Picks the shard for one burst frame. With 4 useful shards, steps 0 to 5 give data shards 0, 1,
// 2, 3, 0, 1, and later steps walk the parity shards. The caller must have ruled out a useful
// count of 0, which would divide by zero here.
ShardRef FrameScheduler::last_block_solo(int step) const
{
    const std::int64_t last = total_blocks_ - 1;
    const int u = std::min(last_block_useful_, data_shards_);
    if (step < CLOSING_USEFUL_FRAMES) return ShardRef{last, step % u, false};
    // The burst asks for parity steps by primary_parity_, so a maximum of 0 can still arrive here
    // and would break the modulo below.
    if (max_parity_ == 0) return ShardRef{last, 0, false};
    return ShardRef{last, data_shards_ + (step - CLOSING_USEFUL_FRAMES) % max_parity_, true};
}

std::vector<QrFrame> FrameScheduler::make_closing_burst(int start_index) const
{
    std::vector<QrFrame> burst;
    if (std::min(last_block_useful_, data_shards_) <= 0) return burst;
    const int count = CLOSING_USEFUL_FRAMES + (primary_parity_ > 0 ? CLOSING_PARITY_FRAMES : 0);
    burst.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        // The one shard is repeated in all slots, so the frame is filled with a single code.
        burst.push_back(QrFrame{start_index + k, std::string(PHASE_PRIMARY),
                                std::vector<ShardRef>(static_cast<std::size_t>(qr_per_frame_),
                                                      last_block_solo(k))});
    }
    return burst;
}

PlaybackSequence::PlaybackSequence(FrameScheduler scheduler)
    : PlaybackSequence(std::make_shared<const FrameScheduler>(std::move(scheduler)))
{
}

PlaybackSequence::PlaybackSequence(std::shared_ptr<const FrameScheduler> scheduler)
    : scheduler_(std::move(scheduler))
{
    if (!scheduler_) throw std::invalid_argument("scheduler no puede ser nulo");

    primary_count_ = static_cast<int>(scheduler_->primary_frames().size());
    repair_count_ = static_cast<int>(scheduler_->repair_frames().size());
    burst_count_ = static_cast<int>(scheduler_->closing_burst().size());
    // The opening replays the first frames of the same burst, and is empty when the burst is.
    open_count_ = std::min(OPENING_BURST_FRAMES, burst_count_);

    // Position 0 is START, and each range begins where the one before it ends. With 15 primary, 3
    // repair and 8 burst frames: opening 1-2, primary 3-17, burst 18-25, reversed 26-33,
    // END_PRIMARY 34, repair 35-37, tail 38-45, END 46, length 47.
    open_start_ = 1;
    open_end_ = open_start_ + open_count_;
    primary_start_ = open_end_;
    primary_end_ = primary_start_ + primary_count_;
    burst_start_ = primary_end_;
    burst_end_ = burst_start_ + burst_count_;
    reverse_start_ = burst_end_;
    reverse_end_ = reverse_start_ + burst_count_;
    end_primary_pos_ = reverse_end_;
    repair_start_ = end_primary_pos_ + 1;
    repair_end_ = repair_start_ + repair_count_;
    tail_start_ = repair_end_;
    tail_end_ = tail_start_ + burst_count_;
    end_pos_ = tail_end_;
    length_ = end_pos_ + 1;

    const PlaybackStep all[] = {
        {"start", 0, 1},
        {"open", open_start_, open_end_},
        {"primary", primary_start_, primary_end_},
        {"burst", burst_start_, burst_end_},
        {"reverse", reverse_start_, reverse_end_},
        {"endPrimary", end_primary_pos_, end_primary_pos_ + 1},
        {"repair", repair_start_, repair_end_},
        {"tail", tail_start_, tail_end_},
        {"end", end_pos_, length_},
    };
    for (const PlaybackStep& step : all) {
        // Dropping empty ranges also keeps step_at from dividing by a zero width.
        if (step.start < step.end) steps_.push_back(step);
    }
}

std::string PlaybackSequence::kind_at(long index) const
{
    // Indices outside the cycle are not an error: those below it read as START and those past it
    // as END.
    if (index <= 0) return std::string(KIND_START);
    if (index == end_primary_pos_) return std::string(KIND_END_PRIMARY);
    if (index >= end_pos_) return std::string(KIND_END);
    if (grid_at(index) != nullptr) return std::string(KIND_GRID);
    return std::string(KIND_END);
}

const QrFrame* PlaybackSequence::grid_at(long index) const
{
    const auto in = [index](int start, int end) { return index >= start && index < end; };
    const std::vector<QrFrame>& burst = scheduler_->closing_burst();
    if (in(open_start_, open_end_)) return &burst[static_cast<std::size_t>(index - open_start_)];
    if (in(primary_start_, primary_end_)) {
        // The span is a temporary, but the address taken through it lies in the scheduler's own
        // vector and outlives this call.
        return &scheduler_->primary_frames()[static_cast<std::size_t>(index - primary_start_)];
    }
    if (in(burst_start_, burst_end_)) return &burst[static_cast<std::size_t>(index - burst_start_)];
    if (in(reverse_start_, reverse_end_)) {
        // With 8 burst frames the first reversed position gives frame 7 and the last gives frame
        // 0, so frame 7 is shown twice in a row where the two runs meet.
        return &burst[static_cast<std::size_t>(burst_count_ - 1 - (index - reverse_start_))];
    }
    if (in(repair_start_, repair_end_)) {
        return &scheduler_->repair_frames()[static_cast<std::size_t>(index - repair_start_)];
    }
    if (in(tail_start_, tail_end_)) return &burst[static_cast<std::size_t>(index - tail_start_)];
    return nullptr;
}

bool PlaybackSequence::is_burst_at(long index) const
{
    if (burst_count_ <= 0) return false;
    const auto in = [index](int start, int end) { return index >= start && index < end; };
    return in(open_start_, open_end_) || in(burst_start_, burst_end_) ||
           in(reverse_start_, reverse_end_) || in(tail_start_, tail_end_);
}

std::pair<std::string, int> PlaybackSequence::step_at(long index) const
{
    const long clamped = std::clamp(index, 0L, static_cast<long>(length_ - 1));
    for (const PlaybackStep& step : steps_) {
        if (clamped < step.start || clamped >= step.end) continue;
        // Counting from 1 makes the last position of a step reach 100 percent; the first of 15
        // positions gives 6.67, rounded to 7.
        const double pos = static_cast<double>(clamped - step.start + 1);
        const double percent = round_half_even(pos * 100.0 / (step.end - step.start));
        // In a long step the first positions round to 0, for example 1 of 300, and are raised to
        // 1.
        return {step.key, std::clamp(static_cast<int>(percent), 1, 100)};
    }
    return {"end", 100};  // not reached: the steps cover the whole cycle
}

std::int64_t PlaybackSequence::estimate_cycle_ms(int fps) const
{
    const std::int64_t grid = playback_frame_delay_ms(KIND_GRID, false, fps);
    const std::int64_t burst = playback_frame_delay_ms(KIND_GRID, true, fps);
    // Must follow the layout set in the constructor: END_PRIMARY and END last equally long, and
    // the burst plays three times in full besides the opening.
    return START_FRAME_MS + 2 * END_FRAME_MS +
           (open_count_ + 3 * static_cast<std::int64_t>(burst_count_)) * burst +
           (static_cast<std::int64_t>(primary_count_) + repair_count_) * grid;
}

int playback_frame_delay_ms(std::string_view kind, bool is_burst, int fps)
{
    if (kind == KIND_START) return START_FRAME_MS;
    if (kind == KIND_END || kind == KIND_END_PRIMARY) return END_FRAME_MS;
    const int rate = std::clamp(fps, 1, MAX_FPS);
    // The fraction is dropped, so 30 frames per second gives 33 ms.
    const int d = std::max(1, static_cast<int>(1000.0 / rate));
    // Burst frames carry one large code and stay up long enough to be caught.
    return is_burst ? std::max(START_FRAME_MS, 4 * d) : d;
}

EtaParts format_eta(std::int64_t ms)
{
    // 3725500 ms is 3725.5 s, which rounds to the even 3726 and splits into 1 h, 2 min and 6 s.
    const auto total = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(round_half_even(static_cast<double>(ms) / 1000.0)));
    return EtaParts{total / 3600, static_cast<int>(total % 3600 / 60), static_cast<int>(total % 60)};
}

}  // namespace tarnfold

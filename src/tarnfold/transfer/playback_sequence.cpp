// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/playback_sequence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnfold {

namespace {

// Round half to even without depending on the FPU rounding mode.
double round_half_even(double x)
{
    // Exact halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2.
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff < 0.5) return floor;
    if (diff > 0.5) return floor + 1.0;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// One cycle: START, the opening burst, the grid frames, the closing burst
// three times (forward, reversed, tail), END_PRIMARY and END.
std::int64_t cycle_ms(std::int64_t grid_frames, int burst_frames, int fps, double refresh_hz)
{
    // Delays are rounded to whole refreshes per frame before they are multiplied, so the total
    // adds up what each frame is really held for. The weights must match the layout set up in the
    // PlaybackSequence constructor: a burst of 8 with 2 opening frames counts 2 + 3 * 8 = 26 burst
    // delays.
    const std::int64_t grid = playback_frame_delay_ms(PositionKind::Grid, false, fps, refresh_hz);
    const std::int64_t burst = playback_frame_delay_ms(PositionKind::Grid, true, fps, refresh_hz);
    const int open = std::min(OPENING_BURST_FRAMES, burst_frames);
    return held_delay_ms(START_FRAME_MS, refresh_hz) + 2 * held_delay_ms(END_FRAME_MS, refresh_hz) +
           (open + 3 * static_cast<std::int64_t>(burst_frames)) * burst + grid_frames * grid;
}

}  // namespace

std::string_view position_kind_name(PositionKind kind)
{
    // There is no default case, so compilers can warn when an enumerator is added without a name;
    // the return after the switch only serves values outside the enumeration.
    switch (kind) {
    case PositionKind::Start:
        return "START";
    case PositionKind::Grid:
        return "GRID";
    case PositionKind::EndPrimary:
        return "END_PRIMARY";
    case PositionKind::End:
        return "END";
    }
    return "GRID";
}

std::string_view cycle_step_name(CycleStep step)
{
    switch (step) {
    case CycleStep::Start:
        return "start";
    case CycleStep::Open:
        return "open";
    case CycleStep::Primary:
        return "primary";
    case CycleStep::Burst:
        return "burst";
    case CycleStep::Reverse:
        return "reverse";
    case CycleStep::EndPrimary:
        return "endPrimary";
    case CycleStep::Repair:
        return "repair";
    case CycleStep::Tail:
        return "tail";
    case CycleStep::End:
        return "end";
    }
    return "end";
}

PlaybackSequence::PlaybackSequence(FrameScheduler scheduler)
    : PlaybackSequence(std::make_shared<const FrameScheduler>(std::move(scheduler)))
{
}

// Lays the cycle out as adjoining half-open ranges, each starting where the previous one ends.
// With 10 primary, 4 repair, 8 burst and 2 opening frames: open 1-2, primary 3-12, burst 13-20,
// reverse 21-28, END_PRIMARY 29, repair 30-33, tail 34-41, END 42, length 43. The counts are
// stored as int, so the frames must fit in one.
PlaybackSequence::PlaybackSequence(std::shared_ptr<const FrameScheduler> scheduler)
    : scheduler_(std::move(scheduler))
{
    if (!scheduler_) throw std::invalid_argument("scheduler no puede ser nulo");

    primary_count_ = static_cast<int>(scheduler_->primary_frames().size());
    repair_count_ = static_cast<int>(scheduler_->repair_frames().size());
    burst_count_ = static_cast<int>(scheduler_->closing_burst().size());
    // The opening burst shows the first frames of the closing burst, so it cannot be longer than
    // that burst.
    open_count_ = std::min(OPENING_BURST_FRAMES, burst_count_);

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
        {CycleStep::Start, 0, 1},
        {CycleStep::Open, open_start_, open_end_},
        {CycleStep::Primary, primary_start_, primary_end_},
        {CycleStep::Burst, burst_start_, burst_end_},
        {CycleStep::Reverse, reverse_start_, reverse_end_},
        {CycleStep::EndPrimary, end_primary_pos_, end_primary_pos_ + 1},
        {CycleStep::Repair, repair_start_, repair_end_},
        {CycleStep::Tail, tail_start_, tail_end_},
        {CycleStep::End, end_pos_, length_},
    };
    for (const PlaybackStep& step : all) {
        // A step without positions is left out, for example Repair when there are no repair
        // frames.
        if (step.start < step.end) steps_.push_back(step);
    }
}

// Accepts any index: those below the cycle count as START and those past it as END. Positions in
// between, other than END_PRIMARY, belong to one of the frame ranges of grid_at.
PositionKind PlaybackSequence::kind_at(long index) const
{
    if (index <= 0) return PositionKind::Start;
    if (index == end_primary_pos_) return PositionKind::EndPrimary;
    if (index >= end_pos_) return PositionKind::End;
    if (grid_at(index) != nullptr) return PositionKind::Grid;
    return PositionKind::End;
}

// Returns null for START, END_PRIMARY, END and indexes outside the cycle. The pointer refers to a
// frame owned by the scheduler, which this object keeps alive through its shared pointer. Opening,
// burst, reverse and tail positions all draw on the same closing burst frames.
const QrFrame* PlaybackSequence::grid_at(long index) const
{
    const auto in = [index](int start, int end) { return index >= start && index < end; };
    const std::vector<QrFrame>& burst = scheduler_->closing_burst();
    if (in(open_start_, open_end_)) return &burst[static_cast<std::size_t>(index - open_start_)];
    if (in(primary_start_, primary_end_)) {
        return &scheduler_->primary_frames()[static_cast<std::size_t>(index - primary_start_)];
    }
    if (in(burst_start_, burst_end_)) return &burst[static_cast<std::size_t>(index - burst_start_)];
    if (in(reverse_start_, reverse_end_)) {
        // Counts down from the last burst frame: with 8 frames, the first reverse position shows
        // frame 7 and the last shows frame 0.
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

// Gives the step at a position and how far through it that position is, counted from 1 so that the
// last position reads 100. In a step of 10 positions the first is 10 percent.
std::pair<CycleStep, int> PlaybackSequence::step_at(long index) const
{
    const long clamped = std::clamp(index, 0L, static_cast<long>(length_ - 1));
    for (const PlaybackStep& step : steps_) {
        if (clamped < step.start || clamped >= step.end) continue;
        const double pos = static_cast<double>(clamped - step.start + 1);
        const double percent = round_half_even(pos * 100.0 / (step.end - step.start));
        // In a long step the first positions round to 0 (1 of 1000 is 0.1 percent), so the result
        // is raised to at least 1.
        return {step.step, std::clamp(static_cast<int>(percent), 1, 100)};
    }
    return {CycleStep::End, 100};  // not reached: the steps cover the whole cycle
}

std::int64_t PlaybackSequence::estimate_cycle_ms(int fps, double refresh_hz) const
{
    return cycle_ms(static_cast<std::int64_t>(primary_count_) + repair_count_, burst_count_, fps, refresh_hz);
}

// Estimates without a scheduler, for the default shard counts and a full closing burst. A
// scheduler with other shard counts or another burst length would give a different figure from
// estimate_cycle_ms.
std::int64_t PlaybackSequence::estimate_cycle_ms_of(std::int64_t total_blocks, int qr_per_frame, int fps,
                                                    double refresh_hz)
{
    const std::int64_t grid = FrameScheduler::grid_frame_count(total_blocks, DATA_SHARDS, PRIMARY_PARITY_SHARDS,
                                                               MAX_PARITY_SHARDS, qr_per_frame);
    return cycle_ms(grid, CLOSING_USEFUL_FRAMES + CLOSING_PARITY_FRAMES, fps, refresh_hz);
}

std::int64_t PlaybackSequence::elapsed_ms_before(long index, int fps, double refresh_hz) const
{
    // The upper bound is length_, not the last position, so passing length_ gives the whole cycle,
    // the same total as estimate_cycle_ms.
    const long before = std::clamp(index, 0L, static_cast<long>(length_));
    // Positions of [start, end) that come before `before`.
    const auto count = [before](int start, int end) {
        // Clamping to the range gives 0 for one not reached yet and its full length for one
        // already passed. With before = 25, the range 21-29 counts 4. The max keeps the bounds in
        // the order std::clamp requires.
        return static_cast<std::int64_t>(std::clamp<long>(before, start, std::max(start, end)) - start);
    };
    const std::int64_t grid = playback_frame_delay_ms(PositionKind::Grid, false, fps, refresh_hz);
    const std::int64_t burst = playback_frame_delay_ms(PositionKind::Grid, true, fps, refresh_hz);
    return count(0, 1) * held_delay_ms(START_FRAME_MS, refresh_hz) +
           (count(end_primary_pos_, end_primary_pos_ + 1) + count(end_pos_, length_)) *
               held_delay_ms(END_FRAME_MS, refresh_hz) +
           (count(open_start_, open_end_) + count(burst_start_, burst_end_) + count(reverse_start_, reverse_end_) +
            count(tail_start_, tail_end_)) * burst +
           (count(primary_start_, primary_end_) + count(repair_start_, repair_end_)) * grid;
}

// Rounds a delay to whole screen refreshes, as a frame cannot change between two of them. A result
// of 0 means the refresh rate is unknown, which callers must test before dividing by it. At 30 Hz,
// 50 ms is 1.5 refreshes and becomes 2, and 10 ms is raised to 1.
int refreshes_held(int delay_ms, double refresh_hz)
{
    if (!(refresh_hz > 0)) return 0;  // NaN too
    const double refreshes = std::round(static_cast<double>(delay_ms) * refresh_hz / 1000.0);
    const double least = refresh_hz >= 50 ? MIN_HELD_REFRESHES : 1;
    // The upper bound keeps the value within int for the cast.
    return static_cast<int>(std::clamp(refreshes, least, 1e6));
}

int held_delay_ms(int delay_ms, double refresh_hz)
{
    const int refreshes = refreshes_held(delay_ms, refresh_hz);
    if (refreshes == 0) return delay_ms;
    // Converts back to the time the screen really takes: 50 ms at 30 Hz is held for 2 refreshes,
    // so this returns 67.
    return static_cast<int>(std::lround(refreshes * 1000.0 / refresh_hz));
}

// The rate that results once each frame is held for whole refreshes: 2 refreshes at 30 Hz make 15
// fps, whatever was asked for. With an unknown refresh rate it is the requested rate, clamped.
double held_fps(int fps, double refresh_hz)
{
    const int rate = std::clamp(fps, 1, MAX_FPS);
    const int refreshes = refreshes_held(playback_frame_delay_ms(PositionKind::Grid, false, rate), refresh_hz);
    return refreshes == 0 ? rate : refresh_hz / refreshes;
}

int first_start_fps(double refresh_hz)
{
    if (!(refresh_hz > 0)) return DEFAULT_FPS;
    // Searches the options from the last one backwards and takes the first that the screen can
    // hold evenly.
    for (auto it = FPS_OPTIONS.rbegin(); it != FPS_OPTIONS.rend(); ++it) {
        // At 59.94 Hz, 20 fps needs 2.997 refreshes, within 0.05 of 3, and passes; 25 fps needs
        // about 2.4 and is refused. The same tolerance is taken off the minimum, so a value just
        // under it still counts.
        const double refreshes = refresh_hz / *it;
        // 59.94 Hz holds 20 fps as evenly as 60 Hz does.
        if (refreshes >= MIN_HELD_REFRESHES - 0.05 && std::abs(refreshes - std::round(refreshes)) < 0.05) return *it;
    }
    return DEFAULT_FPS;
}

int playback_frame_delay_ms(PositionKind kind, bool is_burst, int fps, double refresh_hz)
{
    int delay = 0;
    switch (kind) {
    case PositionKind::Start:
        delay = START_FRAME_MS;
        break;
    case PositionKind::EndPrimary:
    case PositionKind::End:
        delay = END_FRAME_MS;
        break;
    case PositionKind::Grid: {
        // The lower bound prevents a division by zero for a rate of 0.
        const int rate = std::clamp(fps, 1, MAX_FPS);
        // The cast drops the fraction, so 30 fps gives 33 ms; held_delay_ms at the end then fits
        // the delay to the screen.
        const int d = std::max(1, static_cast<int>(1000.0 / rate));
        // Burst frames carry one large code and stay up long enough to be caught.
        delay = is_burst ? std::max(START_FRAME_MS, 4 * d) : d;
        break;
    }
    }
    return held_delay_ms(delay, refresh_hz);
}

EtaParts format_eta(std::int64_t ms)
{
    // The estimate is never below one second, even for zero or negative input. 3725400 ms rounds
    // to 3725 s, which splits into 1 h, 2 min and 5 s.
    const auto total = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(round_half_even(static_cast<double>(ms) / 1000.0)));
    return EtaParts{total / 3600, static_cast<int>(total % 3600 / 60), static_cast<int>(total % 60)};
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The order and timing of one playback cycle over a scheduler's frames.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnfold/transfer/frame_scheduler.h"

namespace tarnfold {

// What a position of the cycle shows.
enum class PositionKind { Start, Grid, EndPrimary, End };

// The kind as the export manifest and the logs spell it ("START", "GRID",
// "END_PRIMARY", "END").
std::string_view position_kind_name(PositionKind kind);

// The named steps of a cycle, in cycle order.
enum class CycleStep { Start, Open, Primary, Burst, Reverse, EndPrimary, Repair, Tail, End };

// The step as the export manifest spells it ("start", "open", ...).
std::string_view cycle_step_name(CycleStep step);

inline std::ostream& operator<<(std::ostream& out, PositionKind kind) { return out << position_kind_name(kind); }
inline std::ostream& operator<<(std::ostream& out, CycleStep step) { return out << cycle_step_name(step); }

// One named step of a cycle: positions [start, end).
struct PlaybackStep {
    CycleStep step = CycleStep::Start;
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

    PositionKind kind_at(long index) const;
    // The grid frame shown at a position, or nullptr for START/END_PRIMARY/END
    // and indices outside the cycle.
    const QrFrame* grid_at(long index) const;
    bool is_burst_at(long index) const;
    // (step key, percent 1..100) for the index clamped into the cycle.
    std::pair<CycleStep, int> step_at(long index) const;
    // Sum of the display times of all positions of one cycle, on a screen
    // of `refresh_hz` (0: the delays as defined, see held_delay_ms).
    std::int64_t estimate_cycle_ms(int fps, double refresh_hz = 0) const;
    // The same for a file of `total_blocks` blocks with the default shards,
    // counted without building its scheduler: a file of gigabytes has
    // millions of frames.
    static std::int64_t estimate_cycle_ms_of(std::int64_t total_blocks, int qr_per_frame, int fps,
                                             double refresh_hz = 0);
    // Sum of the display times of the positions before `index` (clamped
    // into 0..length()).
    std::int64_t elapsed_ms_before(long index, int fps, double refresh_hz = 0) const;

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

// Fewer refreshes than this a phone filming at 30 fps catches cleanly only
// by luck; below 50 Hz one refresh is long enough.
inline constexpr int MIN_HELD_REFRESHES = 3;

// How many refreshes of a screen of `refresh_hz` show a delay of `delay_ms`:
// the nearest whole number, at least MIN_HELD_REFRESHES at 50 Hz and more,
// at least 1. 0 for a rate that is not known (not above 0).
int refreshes_held(int delay_ms, double refresh_hz);
// That many refreshes in milliseconds, rounded; `delay_ms` itself when the
// rate is not known (a video, the export tool).
int held_delay_ms(int delay_ms, double refresh_hz);
// Grid frames a second that speed `fps` shows on such a screen.
double held_fps(int fps, double refresh_hz);
// The speed of a first start on such a screen: the fastest option held at
// an even whole number of refreshes, MIN_HELD_REFRESHES or more (20 at
// 60 Hz, 24 at 120 or 144 Hz); DEFAULT_FPS when the rate is not known or
// no option is held evenly.
int first_start_fps(double refresh_hz);

// Display time of a position; the rate is clamped to 1..MAX_FPS. On a
// screen of `refresh_hz`, held whole refreshes (held_delay_ms).
int playback_frame_delay_ms(PositionKind kind, bool is_burst, int fps, double refresh_hz = 0);

struct EtaParts {
    std::int64_t hours = 0;
    int minutes = 0;
    int seconds = 0;

    friend bool operator==(const EtaParts&, const EtaParts&) = default;
};

// Whole seconds rounded half to even, never below 1.
EtaParts format_eta(std::int64_t ms);

}  // namespace tarnfold

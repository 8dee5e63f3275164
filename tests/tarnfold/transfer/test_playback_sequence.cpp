// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/playback_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnfold {
namespace {

// Checks one playback cycle position by position, and how long each position is held, against
// figures worked out by hand. A cycle runs Start, opening burst, primary frames, burst, the same
// burst reversed, EndPrimary, repair frames, closing burst and End; an empty file drops the burst
// steps. The layout tests read kind_at(), grid_at() and is_burst_at() from a sequence built on a
// scheduler. The timing tests feed those same kinds and burst flags to playback_frame_delay_ms(),
// so a change of layout also moves the estimates.
std::shared_ptr<const FrameScheduler> scheduler(std::int64_t blocks, int qr, std::optional<int> useful)
{
    return std::make_shared<const FrameScheduler>(blocks, DATA_SHARDS, PRIMARY_PARITY_SHARDS,
                                                  MAX_PARITY_SHARDS, qr, useful);
}

// A run of positions [first, last] showing frames from `frame` on, stepping by
// `dir`, or no frame at all when `frame` is -1.
struct Run {
    // Both ends belong to the run, whereas a PlaybackStep ends one past its last position:
    // positions 3 to 58 here are {Primary, 3, 59} there.
    int first;
    int last;
    PositionKind kind;
    int frame;
    int dir;
    bool burst;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expect_layout(const PlaybackSequence& seq, const std::vector<Run>& runs)
{
    int expected_pos = 0;
    for (const Run& run : runs) {
        ASSERT_EQ(run.first, expected_pos) << "runs must tile the cycle";
        for (int pos = run.first; pos <= run.last; ++pos) {
            SCOPED_TRACE("position " + std::to_string(pos));
            EXPECT_EQ(seq.kind_at(pos), run.kind);
            EXPECT_EQ(seq.is_burst_at(pos), run.burst);
            const QrFrame* frame = seq.grid_at(pos);
            if (run.frame < 0) {
                EXPECT_EQ(frame, nullptr);
            } else {
                ASSERT_NE(frame, nullptr);
                // For the reversed run {67, 74, 79, -1}, position 74 gives 79 - 7 = 72, the first
                // burst frame.
                EXPECT_EQ(frame->frame_index, run.frame + run.dir * (pos - run.first));
            }
        }
        expected_pos = run.last + 1;
    }
    EXPECT_EQ(seq.length(), expected_pos);
}

// 6 blocks, 4 codes, 3 useful shards in the last block.
class SixBlockSequence : public ::testing::Test {
protected:
    // Six blocks at 4 codes make two groups, each with 28 primary and 8 repair frames. The fixture
    // is built anew for each test, and the sequence with it.
    PlaybackSequence seq{scheduler(6, 4, 3)};
};

TEST_F(SixBlockSequence, Layout)
{
    EXPECT_EQ(seq.primary_count(), 56);
    EXPECT_EQ(seq.repair_count(), 16);
    EXPECT_EQ(seq.burst_count(), 8);
    EXPECT_EQ(seq.open_count(), 2);
    // 1 Start + 2 opening + 56 primary + 8 burst + 8 reversed + 1 EndPrimary + 16 repair + 8 tail
    // + 1 End.
    EXPECT_EQ(seq.length(), 101);
    EXPECT_EQ(seq.steps(), (std::vector<PlaybackStep>{
                               {CycleStep::Start, 0, 1},
                               {CycleStep::Open, 1, 3},
                               {CycleStep::Primary, 3, 59},
                               {CycleStep::Burst, 59, 67},
                               {CycleStep::Reverse, 67, 75},
                               {CycleStep::EndPrimary, 75, 76},
                               {CycleStep::Repair, 76, 92},
                               {CycleStep::Tail, 92, 100},
                               {CycleStep::End, 100, 101},
                           }));
    // Burst frames are numbered after primary frames 0 to 55 and repair frames 56 to 71. Frames 72
    // to 79 are shown in full three times, and the opening shows just the first two of them.
    expect_layout(seq, {
                           {0, 0, PositionKind::Start, -1, 0, false},
                           {1, 2, PositionKind::Grid, 72, 1, true},
                           {3, 58, PositionKind::Grid, 0, 1, false},
                           {59, 66, PositionKind::Grid, 72, 1, true},
                           {67, 74, PositionKind::Grid, 79, -1, true},
                           {75, 75, PositionKind::EndPrimary, -1, 0, false},
                           {76, 91, PositionKind::Grid, 56, 1, false},
                           {92, 99, PositionKind::Grid, 72, 1, true},
                           {100, 100, PositionKind::End, -1, 0, false},
                       });
}

TEST_F(SixBlockSequence, ReverseStartsWithParity)
{
    ASSERT_NE(seq.grid_at(67), nullptr);
    ASSERT_NE(seq.grid_at(74), nullptr);
    EXPECT_EQ(seq.grid_at(67)->slots.front(), (ShardRef{5, 25, true}));
    EXPECT_EQ(seq.grid_at(74)->slots.front(), (ShardRef{5, 0, false}));
}

TEST_F(SixBlockSequence, StepProgress)
{
    // The percentage counts the current position as done: position 3 is 1 of 56, 1.79 rounded to
    // 2, and position 30 is 28 of 56. Indexes outside the cycle read as a finished Start or End.
    const std::vector<std::pair<long, std::pair<CycleStep, int>>> cases = {
        {-5, {CycleStep::Start, 100}},     {0, {CycleStep::Start, 100}},   {1, {CycleStep::Open, 50}},
        {2, {CycleStep::Open, 100}},       {3, {CycleStep::Primary, 2}},   {4, {CycleStep::Primary, 4}},
        {30, {CycleStep::Primary, 50}},    {58, {CycleStep::Primary, 100}}, {75, {CycleStep::EndPrimary, 100}},
        {76, {CycleStep::Repair, 6}},      {91, {CycleStep::Repair, 100}}, {100, {CycleStep::End, 100}},
        {101, {CycleStep::End, 100}},      {100000, {CycleStep::End, 100}},
    };
    for (const auto& [index, expected] : cases) {
        EXPECT_EQ(seq.step_at(index), expected) << "index " << index;
    }

    // Every 8-position step reads the same, halves rounding to even.
    const std::vector<int> eight = {12, 25, 38, 50, 62, 75, 88, 100};
    // Position k stands for k + 1 eighths: 12.5 goes down to 12 while 37.5 goes up to 38.
    for (const auto& [key, first] : std::vector<std::pair<CycleStep, int>>{
             {CycleStep::Burst, 59}, {CycleStep::Reverse, 67}, {CycleStep::Tail, 92}}) {
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(seq.step_at(first + k), std::make_pair(key, eight[static_cast<std::size_t>(k)]))
                << key << " position " << k;
        }
    }
}

TEST_F(SixBlockSequence, CycleEstimate)
{
    // Start 800, 26 burst positions at 800, 72 plain ones at 41, and 200 each for EndPrimary and
    // End: 800 + 20,800 + 2,952 + 400.
    EXPECT_EQ(seq.estimate_cycle_ms(24), 24952);
    EXPECT_EQ(format_eta(seq.estimate_cycle_ms(24)), (EtaParts{0, 0, 25}));
    EXPECT_EQ(seq.estimate_cycle_ms(1), 177200);
    EXPECT_EQ(format_eta(seq.estimate_cycle_ms(1)), (EtaParts{0, 2, 57}));
}

TEST(PlaybackSequenceTest, EmptyFileHasNoBurst)
{
    // With no useful shard in the only block there is nothing to burst. Open, Burst, Reverse and
    // Tail vanish from steps() instead of staying as empty ranges.
    const PlaybackSequence seq(scheduler(1, 4, 0));
    EXPECT_EQ(seq.burst_count(), 0);
    EXPECT_EQ(seq.open_count(), 0);
    EXPECT_EQ(seq.steps(), (std::vector<PlaybackStep>{
                               {CycleStep::Start, 0, 1},
                               {CycleStep::Primary, 1, 29},
                               {CycleStep::EndPrimary, 29, 30},
                               {CycleStep::Repair, 30, 38},
                               {CycleStep::End, 38, 39},
                           }));
    expect_layout(seq, {
                           {0, 0, PositionKind::Start, -1, 0, false},
                           {1, 28, PositionKind::Grid, 0, 1, false},
                           {29, 29, PositionKind::EndPrimary, -1, 0, false},
                           {30, 37, PositionKind::Grid, 28, 1, false},
                           {38, 38, PositionKind::End, -1, 0, false},
                       });
    EXPECT_EQ(seq.estimate_cycle_ms(24), 2676);
    EXPECT_EQ(format_eta(seq.estimate_cycle_ms(24)), (EtaParts{0, 0, 3}));
}

TEST(PlaybackSequenceTest, OneBlockFile)
{
    // Five useful shards bring the bursts back: the 39 positions of the empty file plus 2 + 8 + 8
    // + 8 make 65.
    const PlaybackSequence seq(scheduler(1, 4, 5));
    EXPECT_EQ(seq.primary_count(), 28);
    EXPECT_EQ(seq.repair_count(), 8);
    EXPECT_EQ(seq.burst_count(), 8);
    EXPECT_EQ(seq.length(), 65);
}

// The names the export manifest writes, as its readers know them.
TEST(PlaybackSequenceTest, KindsAndStepsKeepTheirManifestNames)
{
    const std::pair<PositionKind, const char*> kinds[] = {
        {PositionKind::Start, "START"}, {PositionKind::Grid, "GRID"},
        {PositionKind::EndPrimary, "END_PRIMARY"}, {PositionKind::End, "END"}};
    for (const auto& [kind, name] : kinds) EXPECT_EQ(position_kind_name(kind), name);
    const std::pair<CycleStep, const char*> steps[] = {
        {CycleStep::Start, "start"},           {CycleStep::Open, "open"},     {CycleStep::Primary, "primary"},
        {CycleStep::Burst, "burst"},           {CycleStep::Reverse, "reverse"}, {CycleStep::EndPrimary, "endPrimary"},
        {CycleStep::Repair, "repair"},         {CycleStep::Tail, "tail"},     {CycleStep::End, "end"}};
    for (const auto& [step, name] : steps) EXPECT_EQ(cycle_step_name(step), name);
}

TEST(PlaybackSequenceTest, OutsideTheCycle)
{
    const PlaybackSequence seq(scheduler(6, 4, 3));
    for (long index : {-100L, -1L}) {
        EXPECT_EQ(seq.kind_at(index), PositionKind::Start) << index;
        EXPECT_EQ(seq.grid_at(index), nullptr) << index;
        EXPECT_FALSE(seq.is_burst_at(index)) << index;
    }
    // 100 is the End position itself and the others lie past it. All three answer alike, so a
    // caller that overruns the cycle stays on End.
    for (long index : {100L, 101L, 5000L}) {
        EXPECT_EQ(seq.kind_at(index), PositionKind::End) << index;
        EXPECT_EQ(seq.grid_at(index), nullptr) << index;
        EXPECT_FALSE(seq.is_burst_at(index)) << index;
    }
}

// The estimate must match what walking the cycle position by position costs.
TEST(PlaybackSequenceTest, EstimateAndElapsedAreSumsOfDelays)
{
    struct Case {
        std::int64_t blocks;
        int qr;
        std::optional<int> useful;
    };
    for (const Case& c : std::vector<Case>{{1, 4, 0}, {1, 1, 5}, {6, 4, 3}, {40, 2, 24}}) {
        const PlaybackSequence seq(scheduler(c.blocks, c.qr, c.useful));
        // 0 Hz is an unknown screen and leaves the delays as they are. At 60 and 144 Hz each delay
        // becomes whole refreshes, so the estimate has to round per position, not once on the sum.
        for (const double hz : {0.0, 60.0, 144.0}) {
            for (int fps : FPS_OPTIONS) {
                SCOPED_TRACE(std::to_string(c.blocks) + " blocks, " + std::to_string(c.qr) + " codes, " +
                             std::to_string(fps) + " fps, " + std::to_string(hz) + " Hz");
                // The time spent before each position too, as the time left in a cycle is read from it.
                std::int64_t total = 0;
                for (int i = 0; i < seq.length(); ++i) {
                    // Compared before the delay of position i is added: the elapsed time leaves
                    // out the position it is asked for, so at 0 it is 0.
                    ASSERT_EQ(seq.elapsed_ms_before(i, fps, hz), total) << "position " << i;
                    total += playback_frame_delay_ms(seq.kind_at(i), seq.is_burst_at(i), fps, hz);
                }
                EXPECT_EQ(seq.estimate_cycle_ms(fps, hz), total);
                EXPECT_EQ(seq.elapsed_ms_before(seq.length(), fps, hz), total);
                EXPECT_EQ(seq.elapsed_ms_before(seq.length() + 10, fps, hz), total);
                EXPECT_EQ(seq.elapsed_ms_before(-3, fps, hz), 0);
            }
        }
    }
}

// The sequence keeps its scheduler alive after the caller lets go.
TEST(PlaybackSequenceTest, OwnsItsScheduler)
{
    std::optional<PlaybackSequence> seq;
    {
        auto shared = scheduler(6, 4, 3);
        // The local pointer ends with this scope, so the sequence's own share is the last one.
        // Were it a bare pointer, the reads below would touch freed memory.
        seq.emplace(shared);
    }
    ASSERT_NE(seq->grid_at(3), nullptr);
    EXPECT_EQ(seq->grid_at(3)->frame_index, 0);
    EXPECT_EQ(seq->scheduler().total_blocks(), 6);

    // A scheduler passed by value works too: 2 blocks at 2 codes are one group, hence 65 positions
    // again. An empty pointer is refused on construction, not at first use.
    const PlaybackSequence by_value(FrameScheduler(2, DATA_SHARDS, PRIMARY_PARITY_SHARDS, MAX_PARITY_SHARDS, 2));
    EXPECT_EQ(by_value.length(), 65);
    EXPECT_THROW(PlaybackSequence(std::shared_ptr<const FrameScheduler>{}), std::invalid_argument);
}

TEST(PlaybackFrameDelayTest, GridAndBurstByRate)
{
    struct Case {
        int fps;
        int grid;
        int burst;
    };
    // A grid delay is 1000 / fps cut to whole milliseconds; a burst is four times that but at
    // least 800. So 3 fps gives 333 and 1,332, while 6 fps gives 166 and 664, raised to 800. Rates
    // are held within 1 to 24: 0 and -3 act as 1, and 30 as 24.
    const std::vector<Case> cases = {
        {1, 1000, 4000}, {2, 500, 2000}, {3, 333, 1332}, {4, 250, 1000}, {5, 200, 800},
        {6, 166, 800},   {8, 125, 800},  {10, 100, 800}, {12, 83, 800},  {15, 66, 800},
        {20, 50, 800},   {24, 41, 800},  {0, 1000, 4000}, {-3, 1000, 4000}, {30, 41, 800},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playback_frame_delay_ms(PositionKind::Grid, false, c.fps), c.grid) << c.fps << " fps";
        EXPECT_EQ(playback_frame_delay_ms(PositionKind::Grid, true, c.fps), c.burst) << c.fps << " fps";
    }
}

TEST(PlaybackFrameDelayTest, CodesIgnoreRateAndBurst)
{
    for (int fps : {1, 24}) {
        for (bool burst : {false, true}) {
            EXPECT_EQ(playback_frame_delay_ms(PositionKind::Start, burst, fps), 800);
            EXPECT_EQ(playback_frame_delay_ms(PositionKind::EndPrimary, burst, fps), 200);
            EXPECT_EQ(playback_frame_delay_ms(PositionKind::End, burst, fps), 200);
        }
    }
}

// Each speed's grid delay held whole refreshes: the nearest number, never
// fewer than 3 at 50 Hz and above. Counted by hand from the delays 1000,
// 500, 333, 250, 200, 166, 125, 100, 83, 66, 50 and 41 ms.
TEST(HeldDelayTest, RefreshesPerGridPositionOnCommonScreens)
{
    // The count is delay times rate over 1000, rounded: 125 ms is 7.5 refreshes at 60 Hz, giving
    // 8, but 7.49 at 59.94 Hz, giving 7. At 60 Hz 41 ms comes to 2.46, so the floor of 3 applies;
    // at 30 Hz 1.23 stays 1.
    const std::vector<std::pair<double, std::vector<int>>> screens{
        {60, {60, 30, 20, 15, 12, 10, 8, 6, 5, 4, 3, 3}},
        {59.94, {60, 30, 20, 15, 12, 10, 7, 6, 5, 4, 3, 3}},
        {75, {75, 38, 25, 19, 15, 12, 9, 8, 6, 5, 4, 3}},
        {120, {120, 60, 40, 30, 24, 20, 15, 12, 10, 8, 6, 5}},
        {144, {144, 72, 48, 36, 29, 24, 18, 14, 12, 10, 7, 6}},
        {30, {30, 15, 10, 8, 6, 5, 4, 3, 2, 2, 2, 1}},  // under 50 Hz one refresh may do
    };
    for (const auto& [hz, refreshes] : screens) {
        // Each list runs parallel to FPS_OPTIONS, so a new speed needs a new number in every row.
        for (std::size_t i = 0; i < FPS_OPTIONS.size(); ++i) {
            SCOPED_TRACE(std::to_string(hz) + " Hz, " + std::to_string(FPS_OPTIONS[i]) + " fps");
            const int delay = playback_frame_delay_ms(PositionKind::Grid, false, FPS_OPTIONS[i]);
            EXPECT_EQ(refreshes_held(delay, hz), refreshes[i]);
            EXPECT_EQ(playback_frame_delay_ms(PositionKind::Grid, false, FPS_OPTIONS[i], hz),
                      static_cast<int>(std::lround(refreshes[i] * 1000 / hz)));
        }
    }
    // The codes held long are whole refreshes too; an unknown rate keeps the delays.
    EXPECT_EQ(playback_frame_delay_ms(PositionKind::Start, false, 24, 60), 800);
    EXPECT_EQ(playback_frame_delay_ms(PositionKind::End, false, 24, 144), 201);  // 29 refreshes
    EXPECT_EQ(playback_frame_delay_ms(PositionKind::Grid, false, 24, 0), 41);
    EXPECT_EQ(refreshes_held(41, std::nan("")), 0);
    EXPECT_EQ(refreshes_held(41, -60), 0);
}

TEST(HeldDelayTest, HeldSpeedAndTheFirstStartsSpeed)
{
    // 24 fps asks for 41 ms, held as 3 refreshes at 60 Hz, which is really 20 fps; at 75 Hz the
    // same 3 refreshes make 25.
    EXPECT_DOUBLE_EQ(held_fps(24, 60), 20);
    EXPECT_DOUBLE_EQ(held_fps(20, 60), 20);
    EXPECT_DOUBLE_EQ(held_fps(15, 60), 15);
    EXPECT_DOUBLE_EQ(held_fps(24, 144), 24);
    EXPECT_DOUBLE_EQ(held_fps(24, 75), 25);
    EXPECT_DOUBLE_EQ(held_fps(24, 0), 24);
    // The expected speeds are ones the screen really keeps: at 75 Hz, 24 would run at 25 and 20 at
    // 18.75, while 15 is exactly 5 refreshes. An unknown rate falls back to the default.
    const std::pair<double, int> first_starts[] = {{60, 20}, {59.94, 20}, {120, 24}, {144, 24}, {75, 15},
                                                   {0, DEFAULT_FPS}, {std::nan(""), DEFAULT_FPS}};
    for (const auto& [hz, fps] : first_starts) EXPECT_EQ(first_start_fps(hz), fps) << hz << " Hz";
}

TEST(FormatEtaTest, SplitsRoundedSeconds)
{
    // Seconds round half to even, 2.5 to 2 but 3.5 to 4, and the result is at least 1 even for
    // negative input. Rounding comes before the split, so 59.5 s is 1 min 0 s. Hours are not
    // folded into days: 90,061 s is 25 h 1 min 1 s.
    const std::vector<std::pair<std::int64_t, EtaParts>> cases = {
        {0, {0, 0, 1}},          {-4000, {0, 0, 1}},      {499, {0, 0, 1}},
        {1500, {0, 0, 2}},       {2500, {0, 0, 2}},       {3500, {0, 0, 4}},
        {59500, {0, 1, 0}},      {3'599'000, {0, 59, 59}}, {3'600'000, {1, 0, 0}},
        {90'061'000, {25, 1, 1}},
    };
    for (const auto& [ms, expected] : cases) {
        EXPECT_EQ(format_eta(ms), expected) << ms << " ms";
    }
}

}  // namespace
}  // namespace tarnfold

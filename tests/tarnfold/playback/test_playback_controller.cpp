// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/playback_controller.h"

#include <gtest/gtest.h>

#include <QObject>

#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/gui_app.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/temp_dir.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/transfer_service.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using S = PlaybackState;
using E = PlaybackEvent;

// Checks how playback of a transfer, as a repeating run of QR positions, starts, advances, halts
// and keeps time, without real waiting. Two table tests call the transition and deadline functions
// directly. The others drive a real controller through a fixture: a request arms a timer, the test
// fires it, the controller moves on and reports through its hooks, and the test compares what they
// recorded with the controller's state. The clock is the test's own, so the next deadline minus
// now, read just after a firing, is the time the position still has, and a deadline of -1 means
// nothing is armed.
const auto* const gui_app = testing::install_gui_app();

const char* name_of(S state)
{
    // There is no default case, so compilers that check switches over enums can point out a state
    // added later. The return after the switch serves only values outside the four.
    switch (state) {
    case S::Idle:
        return "Idle";
    case S::CountingDown:
        return "CountingDown";
    case S::Playing:
        return "Playing";
    case S::Halted:
        return "Halted";
    }
    return "?";
}

TEST(PlaybackTransition, EveryStateAndEvent)
{
    // An empty result means the state ignores the event, which differs from accepting it and
    // staying put: Stop while Idle yields Idle, not empty.
    const std::optional<S> ignored;
    struct Row {
        S from;
        std::optional<S> start, restart, stop, tick, over, advance, failure;
    };
    // The values fill Row by position, so their order must follow its fields. Halted accepts only
    // Restart, Stop and a further Failure; Advance is ignored there, so a late tick could not
    // resume playback.
    const Row table[] = {
        {S::Idle, S::CountingDown, ignored, S::Idle, ignored, ignored, ignored, ignored},
        {S::CountingDown, ignored, ignored, S::Idle, S::CountingDown, S::Playing, ignored, ignored},
        {S::Playing, ignored, S::CountingDown, S::Idle, ignored, ignored, S::Playing, S::Halted},
        {S::Halted, ignored, S::CountingDown, S::Idle, ignored, ignored, ignored, S::Halted},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(name_of(row.from));
        EXPECT_EQ(playback_transition(row.from, E::Start), row.start);
        EXPECT_EQ(playback_transition(row.from, E::Restart), row.restart);
        EXPECT_EQ(playback_transition(row.from, E::Stop), row.stop);
        EXPECT_EQ(playback_transition(row.from, E::CountdownTick), row.tick);
        EXPECT_EQ(playback_transition(row.from, E::CountdownOver), row.over);
        EXPECT_EQ(playback_transition(row.from, E::Advance), row.advance);
        EXPECT_EQ(playback_transition(row.from, E::Failure), row.failure);
    }
}

TEST(PlaybackPacing, NextDueTime)
{
    struct Case {
        std::int64_t planned, now;
        int delay;
        std::int64_t due;
        const char* why;
    };
    // While less than a delay late, the due time is the later of planned + delay and now + three
    // quarters of the delay, fraction dropped. For 1020 and 41 that is max(1041, 1020 + 30) =
    // 1050; for 1007 it is max(1041, 1037) = 1041. From a whole delay late, it is now + delay.
    const Case cases[] = {
        {1000, 1000, 41, 1041, "on time: one delay after it was due"},
        {1000, 1007, 41, 1041, "painting took 7 ms: still one delay after it was due"},
        {1000, 995, 41, 1041, "shown early: the plan holds"},
        {1000, 1020, 41, 1050, "20 ms late: it still stays three quarters of its delay"},
        {1000, 1040, 41, 1070, "nearly a delay late: three quarters"},
        {1000, 1041, 41, 1082, "a whole delay late: the count starts afresh"},
        {1000, 1100, 41, 1141, "far behind: a whole delay from now"},
        {1000, 1000, 800, 1800, "START"},
        {1000, 1300, 800, 1900, "START shown 300 ms late"},
    };
    for (const Case& c : cases) EXPECT_EQ(next_due_ms(c.planned, c.now, c.delay), c.due) << c.why;
}

// A controller over a one-block transfer, its timers and clock in the test's hands.
class PlaybackControllerTest : public ::testing::Test {
protected:
    TempDir folder;
    TransferService transfers;
    QrService qr;
    // Empty until SetUp has written the payload file and created the transfer from it.
    std::optional<Transfer> transfer;
    testing::ManualTimers timers;
    QObject owner;
    std::vector<std::pair<S, S>> changes;
    int shown = 0;
    std::vector<std::string> failures;
    // Declared last, so it is destroyed before the members it was built from, even without the
    // reset in TearDown.
    std::unique_ptr<PlaybackController> playback;

    void SetUp() override
    {
        // The fixed seed gives the same bytes on each run. Their number matters too: the tests
        // count on a single block, which makes a cycle of 65 positions.
        std::mt19937 rng(5000);
        std::string bytes(5000, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        transfer = transfers.create(PreparedPayload{folder.write("data.bin", bytes), "data.bin", false});
        PlaybackController::Hooks hooks;
        hooks.area = [] { return QSize(640, 480); };
        // Pairs the state left with the one the controller reports during the call, so the
        // expected pairs hold only if the state is updated before the hook runs. The hook also
        // needs the playback pointer to be set already, so it must not be called from the
        // constructor.
        hooks.changed = [this](S from, E) { changes.emplace_back(from, playback->state()); };
        hooks.show = [this](const QImage& picture) {
            EXPECT_EQ(picture.size(), QSize(640, 480));
            ++shown;
        };
        hooks.failed = [this](const std::exception& error) { failures.emplace_back(error.what()); };
        playback = std::make_unique<PlaybackController>(&owner, *transfer, transfers, qr, hooks);
    }

    void TearDown() override
    {
        // The controller goes first, so that it is no longer there when the shard files it reads
        // are removed.
        playback.reset();
        TransferService::cleanup_shards(&*transfer);
    }

    // Runs the whole countdown and stops with START just shown at index 0. The result tells
    // whether Playing was reached, so callers assert it.
    bool play()
    {
        playback->start();
        return timers.fire_until([this] { return playback->state() == S::Playing; });
    }
};

TEST_F(PlaybackControllerTest, CountsDownFromFiveThenPlaysFromStart)
{
    EXPECT_EQ(playback->state(), S::Idle);
    EXPECT_EQ(playback->countdown(), std::nullopt);

    const std::int64_t started = timers.now();
    playback->start();
    EXPECT_EQ(playback->state(), S::CountingDown);
    std::vector<int> numbers{*playback->countdown()};
    while (playback->state() == S::CountingDown) {
        EXPECT_EQ(timers.next_due() - timers.now(), 1000) << "each number stays a second";
        // An assertion rather than an expectation: with no timer left to fire, the state would
        // never change and the loop would not end.
        ASSERT_TRUE(timers.fire_next());
        // The fifth firing ends the countdown and leaves no number, so five firings add only 4, 3,
        // 2 and 1 to the 5 read before the loop.
        if (playback->countdown()) numbers.push_back(*playback->countdown());
    }
    // Five seconds in all: the codes take the place of a 0.
    EXPECT_EQ(numbers, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(timers.now() - started, 5000);
    EXPECT_EQ(playback->state(), S::Playing);
    EXPECT_EQ(playback->index(), 0);
    EXPECT_EQ(playback->cycle(), 1);
    EXPECT_EQ(shown, 1) << "START is shown as playback begins";
    EXPECT_EQ(timers.next_due() - timers.now(), 800) << "START stays 800 ms";
    EXPECT_EQ(changes.front(), std::make_pair(S::Idle, S::CountingDown));
    EXPECT_EQ(changes.back(), std::make_pair(S::CountingDown, S::Playing));
}

TEST_F(PlaybackControllerTest, RequestsTheStateIgnoresChangeNothing)
{
    playback->restart();  // nothing to restart while idle
    EXPECT_EQ(playback->state(), S::Idle);
    EXPECT_EQ(timers.next_due(), -1);

    playback->start();
    // One tick takes the countdown from 5 to 4. Had either request below been obeyed, it would
    // read 5 again.
    ASSERT_TRUE(timers.fire_next());
    playback->start();
    playback->restart();
    EXPECT_EQ(playback->countdown(), 4) << "Start and Restart wait for the countdown";

    ASSERT_TRUE(timers.fire_until([this] { return playback->state() == S::Playing; }));
    // Goes past the first cycle and away from START, so that the restart below has both an index
    // and a cycle to reset.
    ASSERT_TRUE(timers.fire_until([this] { return playback->cycle() == 2 && playback->index() == 5; }));
    const std::size_t changes_before = changes.size();
    playback->start();
    EXPECT_EQ(playback->state(), S::Playing);
    EXPECT_EQ(changes.size(), changes_before) << "an ignored request tells nobody";

    playback->restart();
    EXPECT_EQ(playback->state(), S::CountingDown);
    EXPECT_EQ(playback->index(), 0);
    ASSERT_TRUE(timers.fire_until([this] { return playback->state() == S::Playing; }));
    EXPECT_EQ(playback->index(), 0) << "Restart plays from START";
    EXPECT_EQ(playback->cycle(), 1) << "and counts its cycles afresh";

    playback->stop();
    EXPECT_EQ(playback->state(), S::Idle);
    EXPECT_EQ(playback->index(), 0);
    EXPECT_EQ(timers.next_due(), -1) << "nothing stays armed";
}

TEST_F(PlaybackControllerTest, EachPositionStaysForItsDelayAndTheCycleStartsAgain)
{
    ASSERT_TRUE(play());
    const PlaybackSequence& sequence = playback->sequence();
    ASSERT_EQ(sequence.length(), 65);  // one block at 4 codes

    // Showing a position takes time: the next still comes one delay after
    // the previous one, not one delay after the work ended.
    timers.set_work_per_fire(7);
    // START was shown with no work time set, so this is the moment it appeared.
    std::int64_t shown_at = timers.now();
    for (int step = 1; step <= sequence.length(); ++step) {
        const long before = playback->index();
        const int delay = playback_frame_delay_ms(sequence.kind_at(before), sequence.is_burst_at(before), 24);
        ASSERT_TRUE(timers.fire_next());
        // The remainder brings the last index back to START: (64 + 1) % 65 = 0.
        ASSERT_EQ(playback->index(), (before + 1) % sequence.length());
        // The clock now includes the 7 ms of work done in this firing. Taking them off gives the
        // moment the timer fired, which must be one delay after the previous firing.
        EXPECT_EQ(timers.now() - 7 - shown_at, delay) << "position " << before;
        shown_at = timers.now() - 7;
    }
    EXPECT_EQ(playback->index(), 0) << "after END comes START";
    EXPECT_EQ(playback->state(), S::Playing);
    EXPECT_EQ(playback->cycle(), 2);

    // Work longer than a delay: the next position still gets its whole delay.
    ASSERT_TRUE(timers.fire_until([this] { return playback->index() == 5; }));
    // 100 ms exceeds the 41 ms delay, so the plan is given up and the next deadline counts from
    // the end of the work.
    timers.set_work_per_fire(100);
    ASSERT_TRUE(timers.fire_next());
    EXPECT_EQ(timers.next_due() - timers.now(), 41);
}

// On a screen of known rate every position is held whole refreshes: at
// 60 Hz the 41 ms of 24 fps become 3 refreshes, 50 ms; the codes held long
// keep their length, being whole refreshes already.
TEST_F(PlaybackControllerTest, OnAScreenEachPositionIsHeldWholeRefreshes)
{
    playback->set_refresh_rate(60);
    ASSERT_TRUE(play());
    EXPECT_EQ(timers.next_due() - timers.now(), 800) << "START";
    std::set<std::int64_t> grid_delays;
    const PlaybackSequence& sequence = playback->sequence();
    // Stops at the last position, one firing short of the wrap. A set collects the delays, so a
    // single differing grid position would show up as a second value.
    for (int step = 1; step < sequence.length(); ++step) {
        ASSERT_TRUE(timers.fire_next());
        const long at = playback->index();
        const std::int64_t delay = timers.next_due() - timers.now();
        if (sequence.kind_at(at) == PositionKind::Grid && !sequence.is_burst_at(at)) grid_delays.insert(delay);
    }
    EXPECT_EQ(grid_delays, std::set<std::int64_t>{50});

    // Moved to a 144 Hz screen: 6 refreshes, 42 ms, from the next position.
    playback->set_refresh_rate(144);
    // Waits for a position shown after the change, as the one on screen was armed at the old rate.
    // At 144 Hz, 41 ms is 5.9 refreshes, rounded up to 6, or 41.7 ms.
    ASSERT_TRUE(timers.fire_until([&] {
        return sequence.kind_at(playback->index()) == PositionKind::Grid && !sequence.is_burst_at(playback->index());
    }));
    EXPECT_EQ(timers.next_due() - timers.now(), 42);
    playback->set_refresh_rate(0);
    // The current position already meets the condition below but still has its 144 Hz deadline.
    // One firing moves past it, so the delay measured comes from the new setting.
    ASSERT_TRUE(timers.fire_next());
    ASSERT_TRUE(timers.fire_until([&] {
        return sequence.kind_at(playback->index()) == PositionKind::Grid && !sequence.is_burst_at(playback->index());
    }));
    EXPECT_EQ(timers.next_due() - timers.now(), 41) << "a rate not known keeps the defined delays";
}

TEST_F(PlaybackControllerTest, AMissingShardHaltsUntilRestart)
{
    for (const auto& entry : fs::directory_iterator(transfer->shard_dir)) fs::remove(entry.path());
    ASSERT_TRUE(play());  // START needs no shard
    // Capturing starts only after START is shown, so the single message expected below belongs to
    // the halt.
    testing::LogCapture log;
    ASSERT_TRUE(timers.fire_next());
    EXPECT_EQ(playback->state(), S::Halted);
    EXPECT_EQ(playback->index(), 1);
    ASSERT_EQ(failures.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(failures[0].rfind("No existe el shard 0:", 0), 0u) << failures[0];
    EXPECT_EQ(log.messages("tarnfold.playback.playback_controller").size(), 1u);
    EXPECT_EQ(timers.next_due(), -1) << "nothing is armed while halted";

    playback->area_resized();
    EXPECT_EQ(playback->state(), S::Halted);
    EXPECT_EQ(failures.size(), 1u) << "a redraw after a resize says nothing";

    playback->restart();
    EXPECT_EQ(playback->state(), S::CountingDown);
    // Waits for any state but the countdown, so a halt would end the wait too and be reported by
    // the next check. The shards are still gone, but START can be shown without them.
    ASSERT_TRUE(timers.fire_until([this] { return playback->state() != S::CountingDown; }));
    EXPECT_EQ(playback->state(), S::Playing);
    EXPECT_EQ(playback->index(), 0);
}

TEST_F(PlaybackControllerTest, LayoutAndPaceChangesAreLoggedOnce)
{
    testing::LogCapture log;
    playback->set_qr_count(2);
    EXPECT_EQ(playback->qr_count(), 2);
    EXPECT_EQ(playback->sequence().scheduler().qr_per_frame(), 2);
    playback->set_fps(1);
    EXPECT_EQ(playback->fps(), 1);
    // These two repeat the values in force and must log nothing, so the six calls leave four
    // messages. The clamped and replaced values are logged as applied, not as requested.
    playback->set_qr_count(2);
    playback->set_fps(1);
    playback->set_fps(500);  // clamped to the highest rate
    playback->set_qr_count(3);  // not offered: the default
    EXPECT_EQ(playback->fps(), MAX_FPS);
    EXPECT_EQ(playback->qr_count(), DEFAULT_QR_COUNT);
    EXPECT_EQ(log.messages("tarnfold.playback.playback_controller"),
              (std::vector<QString>{"QR por frame cambiado a 2", "FPS cambiado a 1 frames/s",
                                    QStringLiteral("FPS cambiado a %1 frames/s").arg(MAX_FPS),
                                    QStringLiteral("QR por frame cambiado a %1").arg(DEFAULT_QR_COUNT)}));
    EXPECT_EQ(shown, 0) << "nothing is drawn while idle";
    EXPECT_EQ(timers.next_due(), -1);
}

TEST_F(PlaybackControllerTest, ChangingTheLayoutWhilePlayingKeepsThePlaceAndThePace)
{
    ASSERT_TRUE(play());
    ASSERT_TRUE(timers.fire_until([this] { return playback->index() == 4; }));
    const int before = shown;
    playback->set_qr_count(1);
    EXPECT_EQ(playback->state(), S::Playing);
    EXPECT_EQ(playback->index(), 4);
    EXPECT_EQ(shown, before + 1) << "the position is drawn again in the new layout";
    // The clock has not moved since index 4 was shown, so its whole delay lies ahead. The sequence
    // is fetched again because the new layout may give position 4 another kind.
    EXPECT_EQ(timers.next_due() - timers.now(),
              playback_frame_delay_ms(playback->sequence().kind_at(4), playback->sequence().is_burst_at(4), 24));

    // Unlike a new refresh rate, a new pace applies to the position on screen at once: its 41 ms
    // deadline gives way to 1000 / 2 = 500 ms.
    playback->set_fps(2);
    EXPECT_EQ(timers.next_due() - timers.now(), 500);
}

}  // namespace
}  // namespace tarnfold

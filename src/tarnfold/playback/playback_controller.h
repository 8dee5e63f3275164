// SPDX-License-Identifier: AGPL-3.0-or-later
// The playback of a transfer's cycle without widgets: its state, the
// position, the codes per frame and frames per second in force, the one
// timer that moves it on and the renderer that composes its pictures. The
// screen that owns it draws what its hooks hand over.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "tarnfold/models/transfer.h"
#include "tarnfold/playback/playback_layout.h"

class QObject;

namespace tarnfold {

class OneShotTimer;
class PlaybackRenderer;
class PlaybackSequence;
class QrService;
class TransferService;

enum class PlaybackState { Idle, CountingDown, Playing, Halted };

enum class PlaybackEvent {
    Start,          // the user starts the cycle
    Restart,        // the user plays the cycle again from the beginning
    Stop,           // Escape, Cancel, leaving full screen
    CountdownTick,  // one second of the countdown passed, numbers remain
    CountdownOver,  // the last number's second passed
    Advance,        // the current position's delay passed
    Failure,        // the current position could not be composed
};

// The state an event leads to, or nothing when the state ignores it.
std::optional<PlaybackState> playback_transition(PlaybackState from, PlaybackEvent event);

// When the position that follows one due at `planned_ms` is due, seen at
// `now_ms` with a delay of `delay_ms`: one delay after the previous one was
// due, so the work of showing it does not add up over a cycle; one shown
// late still stays at least three quarters of its delay, so a camera does
// not miss it; one a whole delay late starts the count afresh.
std::int64_t next_due_ms(std::int64_t planned_ms, std::int64_t now_ms, int delay_ms);

class PlaybackController {
public:
    struct Hooks {
        // The size of the area the pictures fill.
        std::function<QSize()> area;
        // After every transition; state() already holds the new state.
        std::function<void(PlaybackState from, PlaybackEvent event)> changed;
        // A composed position, to be painted now.
        std::function<void(const QImage& picture)> show;
        // The position could not be composed; playback is halted.
        std::function<void(const std::exception& error)> failed;
    };

    // The transfer and the services must outlive the controller; timers are
    // made through the OneShotTimer seam with `timer_owner`. Playback starts
    // with `layout`'s codes per frame and speed, normalised.
    PlaybackController(QObject* timer_owner, const Transfer& transfer, const TransferService& transfers,
                       const QrService& qr, Hooks hooks, PlaybackLayout layout = {});
    ~PlaybackController();
    PlaybackController(const PlaybackController&) = delete;
    PlaybackController& operator=(const PlaybackController&) = delete;

    PlaybackState state() const { return state_; }
    long index() const { return index_; }
    int qr_count() const { return qr_count_; }
    int fps() const { return fps_; }
    // The number on screen while counting down.
    std::optional<int> countdown() const { return countdown_; }
    // Which pass over the cycle is on screen: 1 from Start or Restart, one
    // more each time the cycle begins again.
    int cycle() const { return cycle_; }
    const PlaybackSequence& sequence() const { return *sequence_; }

    // Renders the control codes once; throws QrGenerationError.
    void prepare_control_images();

    // The user's requests; each is ignored where the state table says so.
    void start() { dispatch(PlaybackEvent::Start); }
    void restart() { dispatch(PlaybackEvent::Restart); }
    void stop() { dispatch(PlaybackEvent::Stop); }

    // Another layout or pace; the one in force changes nothing and logs nothing.
    void set_qr_count(int count);
    void set_fps(int fps);
    // The refresh rate of the screen the codes are on (0: not known): each
    // position is then held whole refreshes (held_delay_ms), from the next.
    void set_refresh_rate(double refresh_hz);
    double refresh_rate() const { return refresh_hz_; }

    // The area changed size: the current position is drawn again, a failure
    // left unsaid (a halted playback stays halted).
    void area_resized();

    // Stops the timer and the renderer's thread for good.
    void shutdown();

private:
    void dispatch(PlaybackEvent event);
    void enter(PlaybackState from, PlaybackEvent event);
    void make_renderer();
    // Shows the current position; false when it failed and playback halted.
    bool show_current();
    int current_delay_ms() const;
    void schedule_next();
    void on_timer();
    void resume_pace();

    const Transfer& transfer_;
    const TransferService& transfers_;
    const QrService& qr_;
    Hooks hooks_;

    PlaybackState state_ = PlaybackState::Idle;
    long index_ = 0;
    int fps_;
    int qr_count_;
    double refresh_hz_ = 0;
    std::optional<int> countdown_;
    int cycle_ = 1;
    // When the current position should leave the screen, on the playback clock.
    std::int64_t due_ms_ = 0;
    bool controls_ready_ = false;
    std::unique_ptr<OneShotTimer> timer_;
    std::shared_ptr<const PlaybackSequence> sequence_;
    std::unique_ptr<PlaybackRenderer> renderer_;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/playback_controller.h"

#include <QLoggingCategory>

#include <algorithm>

#include "tarnfold/constants.h"
#include "tarnfold/playback/intro_video.h"
#include "tarnfold/playback/one_shot_timer.h"
#include "tarnfold/playback/playback_renderer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/logging.h"

namespace tarnfold {

namespace {

// Runs a transfer's pictures from the countdown through a repeating cycle as a small state
// machine. Requests, timer expiries and composition failures become events for dispatch(), which
// asks playback_transition() for the next state, stores it and leaves the work to enter(). One
// timer serves both the countdown seconds and the frame delays, so state_ tells on_timer() what an
// expiry means. The renderer and its sequence are replaced together when the codes per frame
// change.
Q_LOGGING_CATEGORY(lc, "tarnfold.playback.playback_controller", QtInfoMsg)

constexpr int COUNTDOWN_TICK_MS = 1000;

}  // namespace

// A state that leads to itself is still a transition: Advance while Playing returns Playing, so
// enter() runs and shows the next position. Stop is accepted in every state, Idle included.
std::optional<PlaybackState> playback_transition(PlaybackState from, PlaybackEvent event)
{
    using S = PlaybackState;
    switch (event) {
    case PlaybackEvent::Start:
        if (from == S::Idle) return S::CountingDown;
        return std::nullopt;
    case PlaybackEvent::Restart:
        if (from == S::Playing || from == S::Halted) return S::CountingDown;
        return std::nullopt;
    case PlaybackEvent::Stop:
        return S::Idle;
    case PlaybackEvent::CountdownTick:
        if (from == S::CountingDown) return S::CountingDown;
        return std::nullopt;
    case PlaybackEvent::CountdownOver:
        if (from == S::CountingDown) return S::Playing;
        return std::nullopt;
    case PlaybackEvent::Advance:
        if (from == S::Playing) return S::Playing;
        return std::nullopt;
    case PlaybackEvent::Failure:
        // A halted playback can fail again when the layout changes.
        if (from == S::Playing || from == S::Halted) return S::Halted;
        return std::nullopt;
    }
    return std::nullopt;
}

std::int64_t next_due_ms(std::int64_t planned_ms, std::int64_t now_ms, int delay_ms)
{
    // With a delay of 100 and a position planned for 1000: seen at 1010 the next is due at 1100,
    // the plan winning over 1085; seen at 1060 it is due at 1135, three quarters of a delay from
    // now; seen at 1100 it is due at 1200.
    if (now_ms - planned_ms >= delay_ms) return now_ms + delay_ms;
    return std::max<std::int64_t>(planned_ms + delay_ms, now_ms + delay_ms * 3 / 4);
}

PlaybackController::PlaybackController(QObject* timer_owner, const Transfer& transfer,
                                       const TransferService& transfers, const QrService& qr, Hooks hooks,
                                       PlaybackLayout layout)
    : transfer_(transfer),
      transfers_(transfers),
      qr_(qr),
      hooks_(std::move(hooks)),
      fps_(std::clamp(layout.fps, 1, MAX_FPS)),
      qr_count_(normalize_qr_count(layout.qr_count)),
      timer_(OneShotTimer::create(timer_owner))
{
    // Runs once all members are built, because it uses the services, the normalised count and the
    // hooks. The area hook, if set, is therefore called before the constructor returns.
    make_renderer();
}

PlaybackController::~PlaybackController()
{
    shutdown();
}

void PlaybackController::shutdown()
{
    // The timer goes first so that no expiry finds the renderer gone. Running this again from the
    // destructor does no harm, and sequence_ stays so that sequence() still has something to
    // return.
    timer_->stop();
    renderer_.reset();
}

void PlaybackController::make_renderer()
{
    renderer_.reset();  // its worker stops before the new sequence replaces the old
    sequence_ = std::make_shared<const PlaybackSequence>(transfers_.scheduler_for(transfer_, qr_count_));
    renderer_ = std::make_unique<PlaybackRenderer>(sequence_, transfer_, transfers_, qr_);
    // The new renderer has not rendered the control codes yet, whatever the old one had done.
    controls_ready_ = false;
    if (hooks_.area) renderer_->set_area(hooks_.area());
}

void PlaybackController::prepare_control_images()
{
    if (controls_ready_ || !renderer_) return;
    renderer_->prepare_control_images();
    // Set only after success: when rendering throws, the flag stays false and the next call tries
    // again.
    controls_ready_ = true;
}

void PlaybackController::dispatch(PlaybackEvent event)
{
    const std::optional<PlaybackState> to = playback_transition(state_, event);
    if (!to) return;
    const PlaybackState from = state_;
    // Stored before enter() runs, since the hooks read state() and a failure while showing
    // dispatches a second event from inside enter().
    state_ = *to;
    enter(from, event);
}

// What entering a state does, by the event that led there.
void PlaybackController::enter(PlaybackState from, PlaybackEvent event)
{
    switch (state_) {
    case PlaybackState::Idle:
        timer_->stop();
        countdown_.reset();
        // Position and countdown are reset before the hook, so a screen that reads them there sees
        // the idle values.
        index_ = 0;
        if (hooks_.changed) hooks_.changed(from, event);
        return;
    case PlaybackState::CountingDown:
        if (event == PlaybackEvent::CountdownTick) {
            // on_timer() sends a tick only while the number is above 1, so there is a value here
            // and it never drops below 1.
            countdown_ = *countdown_ - 1;
            if (hooks_.changed) hooks_.changed(from, event);
        } else {
            // A Restart can come from Playing, with the delay of the old position still pending.
            timer_->stop();
            index_ = 0;
            countdown_ = COUNTDOWN_START;
            if (hooks_.changed) hooks_.changed(from, event);
            // The first positions are composed while the numbers count down.
            if (renderer_) renderer_->look_ahead(0);
        }
        timer_->start(COUNTDOWN_TICK_MS, [this] { on_timer(); });
        return;
    case PlaybackState::Playing:
        if (event == PlaybackEvent::CountdownOver) {
            countdown_.reset();
            cycle_ = 1;
            if (hooks_.changed) hooks_.changed(from, event);
            // On failure the nested dispatch has already entered Halted and stopped the timer;
            // going on would arm it again.
            if (!show_current()) return;
            renderer_->look_ahead(index_ + 1);
            // Read after the picture was shown, so the time spent composing the first one does not
            // shorten its stay.
            due_ms_ = playback_now_ms() + current_delay_ms();
            schedule_next();
            return;
        }
        // Advance.
        {
            // The due time of the position now leaving, kept because next_due_ms() counts from it
            // and not from the present.
            const std::int64_t planned = due_ms_;
            index_ += 1;
            if (index_ >= sequence_->length()) {  // a new cycle, from START
                index_ = 0;
                cycle_ += 1;
            }
            if (!show_current()) return;
            // After the last position this equals the length of the cycle; the renderer wraps it
            // to 0.
            renderer_->look_ahead(index_ + 1);
            due_ms_ = next_due_ms(planned, playback_now_ms(), current_delay_ms());
            schedule_next();
        }
        return;
    case PlaybackState::Halted:
        // A failure while already halted enters here again, so the changed hook can run twice in a
        // row with the same state.
        timer_->stop();
        if (hooks_.changed) hooks_.changed(from, event);
        return;
    }
}

void PlaybackController::on_timer()
{
    if (state_ == PlaybackState::CountingDown) {
        // 5 to 1, a second each: the codes come when 0 would, five seconds
        // after Start.
        dispatch(countdown_.value_or(0) > 1 ? PlaybackEvent::CountdownTick : PlaybackEvent::CountdownOver);
    } else {
        dispatch(PlaybackEvent::Advance);
    }
}

bool PlaybackController::show_current()
{
    if (!renderer_) return false;
    const auto halt = [this](const std::exception& error) {
        log_failure(lc(), QtCriticalMsg, QStringLiteral("Error al generar el QR"), error);
        // Dispatched before the failed hook, which therefore finds state() already Halted.
        dispatch(PlaybackEvent::Failure);
        if (hooks_.failed) hooks_.failed(error);
        return false;
    };
    QImage picture;
    try {
        // Asked for before each picture so that it fits the present area; an unchanged size keeps
        // the pictures already composed.
        if (hooks_.area) renderer_->set_area(hooks_.area());
        picture = renderer_->picture(index_);
    } catch (const TransferError& error) {
        return halt(error);
    } catch (const QrGenerationError& error) {
        return halt(error);
    }
    // Outside the try block, so an exception from the painting hook is not taken for a composition
    // failure.
    if (hooks_.show) hooks_.show(picture);
    return true;
}

int PlaybackController::current_delay_ms() const
{
    // Depends on the kind of position as well as the rate, so it is worked out again for each one.
    return playback_frame_delay_ms(sequence_->kind_at(index_), sequence_->is_burst_at(index_), fps_, refresh_hz_);
}

void PlaybackController::schedule_next()
{
    timer_->stop();
    if (state_ != PlaybackState::Playing) return;
    const std::int64_t remaining = due_ms_ - playback_now_ms();
    // Due at 1100 and seen at 1088 leaves 12 ms; seen at 1105 it would be -5, which becomes 0 and
    // fires at once.
    timer_->start(static_cast<int>(std::max<std::int64_t>(0, remaining)), [this] { on_timer(); });
}

// After a change of layout or pace the current position gets a whole delay.
void PlaybackController::resume_pace()
{
    // schedule_next() stops the timer before it looks at the state, so without this check a change
    // of pace would cut off a running countdown.
    if (state_ != PlaybackState::Playing) return;
    due_ms_ = playback_now_ms() + current_delay_ms();
    schedule_next();
}

void PlaybackController::set_qr_count(int count)
{
    count = normalize_qr_count(count);
    if (count == qr_count_) return;
    qr_count_ = count;
    make_renderer();
    // The new sequence may be shorter: position 50 in a cycle of 40 becomes 39, and an empty cycle
    // gives 0.
    index_ = std::min<long>(index_, std::max(0, sequence_->length() - 1));
    qCInfo(lc).noquote() << QStringLiteral("QR por frame cambiado a %1").arg(count);
    if (state_ != PlaybackState::Playing && state_ != PlaybackState::Halted) return;
    if (!show_current()) return;
    // A halted playback gets its picture redrawn but is not set moving again; that takes a
    // Restart.
    if (state_ != PlaybackState::Playing) return;
    renderer_->look_ahead(index_ + 1);
    resume_pace();
}

void PlaybackController::set_refresh_rate(double refresh_hz)
{
    // Written as a negation so that NaN, for which every comparison is false, also becomes 0.
    if (!(refresh_hz > 0)) refresh_hz = 0;
    if (refresh_hz == refresh_hz_) return;
    refresh_hz_ = refresh_hz;
    if (refresh_hz > 0) qCInfo(lc).noquote() << QStringLiteral("Pantalla de %1 Hz").arg(refresh_hz, 0, 'f', 2);
}

void PlaybackController::set_fps(int fps)
{
    fps = std::clamp(fps, 1, MAX_FPS);
    if (fps == fps_) return;
    fps_ = fps;
    qCInfo(lc).noquote() << QStringLiteral("FPS cambiado a %1 frames/s").arg(fps);
    resume_pace();
}

void PlaybackController::area_resized()
{
    if (!renderer_) return;
    if (hooks_.area) renderer_->set_area(hooks_.area());
    if (state_ != PlaybackState::Playing && state_ != PlaybackState::Halted) return;
    // Neither timer nor due time is touched, so resizing does not prolong a position. No Failure
    // is dispatched either: while playing, the next Advance goes on as planned.
    try {
        if (hooks_.show) hooks_.show(renderer_->picture(index_));
    } catch (const std::exception&) {
    }
}

}  // namespace tarnfold

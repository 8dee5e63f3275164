// SPDX-License-Identifier: AGPL-3.0-or-later
// The transfer screen: the file's details and the two selectors while idle,
// beside a preview of the file and the way to the web receiver; on Start,
// full screen, a countdown over the intro video, then the playback cycle of
// QR codes, position after position, until Escape or Cancel.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "tarnfold/models/transfer.h"
#include "tarnfold/playback/playback_controller.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/transfer/full_screen_switch.h"
#include "tarnfold/ui/transfer/layout_memory.h"

namespace tarnfold {

class AppHeader;
class ControlRows;
class DetailsCard;
class DisplaySleepBlocker;
class FileCard;
class FullScreenRows;
class OneShotTimer;
class PlaybackSequence;
class PlaybackStrip;
class QrCard;
class TarnfoldApp;
class TransferKeys;
class TransferPane;
class TransferTexts;

class TransferWindow : public QWidget {
public:
    TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer, std::function<void()> on_exit);
    ~TransferWindow() override;

    // Stops the intro video and the timers, releases Escape and the display,
    // leaves full screen; safe to call twice.
    void shutdown();
    void refresh_texts();
    // Whether the application may close now: while codes are counted down
    // to or played, the user is asked first.
    bool may_close();

    // The playback, for the application root and the tests.
    PlaybackState state() const { return playback_->state(); }
    long index() const { return playback_->index(); }
    int qr_count() const { return playback_->qr_count(); }
    int fps() const { return playback_->fps(); }
    std::optional<int> countdown() const { return playback_->countdown(); }
    bool fullscreen() const { return full_screen_.active(); }
    const PlaybackSequence& sequence() const { return playback_->sequence(); }

    // How the screen keeps the display awake (tests give a fake).
    using BlockerFactory = std::function<std::unique_ptr<DisplaySleepBlocker>()>;
    static void set_display_sleep_factory_for_tests(BlockerFactory factory);
    // The screen the codes are measured for (tests give one; an empty size
    // restores the window's own screen).
    static void set_screen_size_for_tests(QSize size);
    // The refresh rate the screen is taken to have (0: not known); nothing
    // restores the screen's own.
    static void set_refresh_rate_for_tests(std::optional<double> refresh_hz);
    // A layout that cannot be saved is said once a run: tests start a new one.
    static void forget_save_notice_for_tests();

private:
    void build(const QString& receiver_url);

    // Playback.
    PlaybackController::Hooks playback_hooks();
    void on_playback_changed(PlaybackState from, PlaybackEvent event);
    bool prepare_images();
    void on_start();
    void cancel();
    // F5: Start while idle, Restart while playing or halted.
    void from_the_start();
    // F11: full screen while idle; during playback, the way out of it.
    void toggle_fullscreen();
    void on_qr_resize();
    // After a layout is chosen in the details card: kept when it changed,
    // and the texts follow it.
    void after_layout_choice(bool changed);

    // Texts.
    void update_labels();
    void refresh_selectors();
    // The codes' size on this screen: the figure and the hint of the details
    // card, and the selector's options.
    QSize fullscreen_area() const;
    // The refresh rate of the screen the window is on, 0 when not known.
    double refresh_rate() const;
    double module_pixels(int qr_count) const;

    // The pointer would cover part of a code: over the codes it shows only
    // while it moves.
    void on_pointer_moved();

    // Full screen.
    void enter_fullscreen();
    void exit_fullscreen();
    void leave_fullscreen_state();

    TarnfoldApp& app_;
    Transfer transfer_;  // a copy: the root may drop its record before this screen is deleted
    std::function<void()> on_exit_;

    bool shut_down_ = false;
    std::unique_ptr<OneShotTimer> start_timer_;
    FullScreenSwitch full_screen_;
    LayoutMemory layout_memory_;
    std::unique_ptr<TransferTexts> texts_;
    std::unique_ptr<FullScreenRows> rows_;
    std::unique_ptr<PlaybackController> playback_;

    std::unique_ptr<DisplaySleepBlocker> display_;

    // Widgets.
    AppHeader* header_ = nullptr;
    FileCard* file_card_ = nullptr;
    PlaybackStrip* strip_ = nullptr;
    QWidget* strip_row_ = nullptr;
    QrCard* qr_card_ = nullptr;
    DetailsCard* details_ = nullptr;
    TransferPane* pane_ = nullptr;
    int shard_modules_ = 0;  // modules across a SHARD code, quiet zone included
    ControlRows* controls_ = nullptr;
    std::unique_ptr<TransferKeys> keys_;
};

}  // namespace tarnfold

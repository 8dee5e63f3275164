// The transfer screen: the file's details and the two selectors while idle;
// on Start, full screen, a countdown over the intro video, then the playback
// cycle of QR codes, position after position, until Escape or Cancel.
#pragma once

#include <QImage>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnfold/models/transfer.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSplitter;

namespace tarnfold {

class AppHeader;
class DisplaySleepBlocker;
class PreviewPanel;
struct FileItem;
class LabeledProgress;
class OneShotTimer;
class PlaybackRenderer;
class PlaybackSequence;
class TarnfoldApp;

namespace transfer_detail {
class QrArea;
class ReadOnlyCombo;
}  // namespace transfer_detail

// Step keys of a cycle, their localisation keys, and the steps that verify
// (their bar is drawn in DANGER instead of ACCENT).
struct StepText {
    const char* step;
    const char* key;
    bool verify;
};
inline constexpr std::array<StepText, 9> STEP_I18N{{
    {"start", "transfer.stepStart", false},
    {"open", "transfer.stepOpen", false},
    {"primary", "transfer.stepPrimary", false},
    {"burst", "transfer.stepBurst", false},
    {"reverse", "transfer.stepReverse", false},
    {"endPrimary", "transfer.stepEndPrimary", true},
    {"repair", "transfer.stepRepair", true},
    {"tail", "transfer.stepTail", true},
    {"end", "transfer.stepEnd", true},
}};

class TransferWindow : public QWidget {
public:
    TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer, std::function<void()> on_exit);
    ~TransferWindow() override;

    // Stops the intro video and the timers, releases Escape and the display,
    // leaves full screen; safe to call twice.
    void shutdown();
    void refresh_texts();

    // The playback state, for the application root and the tests.
    enum class State { Idle, CountingDown, Playing, Halted };
    State state() const;
    long index() const { return index_; }
    int qr_count() const { return qr_count_; }
    int fps() const { return fps_; }
    std::optional<int> countdown() const { return countdown_; }
    bool fullscreen() const { return fullscreen_; }
    const PlaybackSequence& sequence() const;

    // How the screen keeps the display awake (tests give a fake).
    using BlockerFactory = std::function<std::unique_ptr<DisplaySleepBlocker>()>;
    static void set_display_sleep_factory_for_tests(BlockerFactory factory);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* build_file_card();
    QWidget* build_qr_card();
    QWidget* build_details_card();
    QWidget* build_strip();

    // Playback.
    bool prepare_images();
    void on_start();
    void restart_transfer();
    void cancel();
    void begin_countdown();
    void tick_countdown();
    void schedule_next();
    int current_delay_ms() const;
    void advance();
    void pause();
    void render_current();
    void paint_current();
    void set_qr_count(int count);
    void set_fps(int fps);
    void make_renderer();
    void on_qr_resize();

    // Texts.
    void update_labels();
    void refresh_selectors();
    QString eta_text() const;

    // Views of the QR area.
    void show_idle();
    void show_codes();
    void show_countdown();
    void hide_countdown();
    void start_intro_video();
    void stop_intro_video();
    void tick_intro_video();
    void paint_intro_frame();

    // The file to send, previewed while idle.
    void request_idle_preview();
    void request_preview(const FileItem& item, int page, double zoom);

    // Full screen.
    void enter_fullscreen();
    void exit_fullscreen();
    void leave_fullscreen_state();
    void keep_strip_row(bool keep);
    void place_sash();

    TarnfoldApp& app_;
    Transfer transfer_;  // a copy: the root may drop its record before this screen is deleted
    std::function<void()> on_exit_;

    // Playback state.
    int fps_;
    int qr_count_;
    long index_ = 0;
    bool paused_ = true;
    bool started_ = false;
    std::optional<int> countdown_;
    bool fullscreen_ = false;
    bool shut_down_ = false;
    // When the current position should leave the screen, on the playback clock.
    std::int64_t due_ms_ = 0;
    std::unique_ptr<OneShotTimer> main_timer_;
    std::unique_ptr<OneShotTimer> intro_timer_;
    std::unique_ptr<OneShotTimer> start_timer_;
    std::unique_ptr<OneShotTimer> fullscreen_check_;
    std::shared_ptr<const PlaybackSequence> playback_;
    std::unique_ptr<PlaybackRenderer> renderer_;
    bool controls_ready_ = false;

    // Intro video.
    struct Intro;
    std::unique_ptr<Intro> intro_;
    std::unique_ptr<DisplaySleepBlocker> display_;

    // Widgets.
    AppHeader* header_ = nullptr;
    QFrame* file_card_ = nullptr;
    QLabel* filename_label_ = nullptr;
    QLabel* id_meta_ = nullptr;
    QLabel* frame_count_label_ = nullptr;
    QSplitter* pane_ = nullptr;
    QWidget* pane_holder_ = nullptr;
    QWidget* meta_ = nullptr;
    bool sash_placed_ = false;
    QRect normal_geometry_;
    bool forced_geometry_ = false;
    QWidget* qr_title_row_ = nullptr;
    QLabel* qr_title_label_ = nullptr;
    QLabel* chunks_meta_ = nullptr;
    transfer_detail::QrArea* qr_area_ = nullptr;
    QWidget* idle_host_ = nullptr;
    QLabel* idle_hint_ = nullptr;
    PreviewPanel* idle_preview_ = nullptr;
    QLabel* intro_label_ = nullptr;
    QLabel* countdown_label_ = nullptr;
    QLabel* details_title_ = nullptr;
    std::vector<std::pair<QLabel*, const char*>> captions_;
    QLabel* qps_label_ = nullptr;
    QLabel* eta_label_ = nullptr;
    transfer_detail::ReadOnlyCombo* qr_count_combo_ = nullptr;
    transfer_detail::ReadOnlyCombo* speed_combo_ = nullptr;
    QWidget* controls_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* status_label_ = nullptr;
    QWidget* fs_bar_ = nullptr;
    QLabel* fs_count_ = nullptr;
    LabeledProgress* fs_progress_ = nullptr;
    QLabel* fs_percent_ = nullptr;
    QPushButton* fs_restart_btn_ = nullptr;
    QPushButton* fs_cancel_btn_ = nullptr;
    QPointer<QShortcut> escape_;  // a child of the top-level window
};

}  // namespace tarnfold

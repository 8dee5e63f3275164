// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/transfer_window.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "tarnfold/i18n.h"
#include "tarnfold/platform/display_sleep.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/one_shot_timer.h"
#include "tarnfold/playback/playback_layout.h"
#include "tarnfold/receiver_address.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/transfer/card_style.h"
#include "tarnfold/ui/transfer/details_card.h"
#include "tarnfold/ui/transfer/file_card.h"
#include "tarnfold/ui/transfer/playback_strip.h"
#include "tarnfold/ui/transfer/qr_area.h"
#include "tarnfold/ui/transfer/full_screen_switch.h"
#include "tarnfold/ui/transfer/qr_card.h"
#include "tarnfold/ui/transfer/transfer_pane.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

Q_LOGGING_CATEGORY(lc, "tarnfold.ui.transfer_window", QtInfoMsg)

constexpr int PREPARE_AFTER_MS = 50;
constexpr int IDLE_PREVIEW_AFTER_MS = 80;
// Without moving for this long, the pointer leaves the codes again.
constexpr int POINTER_HIDE_MS = 2000;
// As in presentation programs: F5 plays from the start.
constexpr Qt::Key FROM_START_KEY = Qt::Key_F5;
constexpr Qt::Key FULLSCREEN_KEY = Qt::Key_F11;

TransferWindow::BlockerFactory& blocker_factory()
{
    static TransferWindow::BlockerFactory factory;
    return factory;
}

}  // namespace

void TransferWindow::set_display_sleep_factory_for_tests(BlockerFactory factory)
{
    blocker_factory() = std::move(factory);
}

namespace {

QSize& screen_size_override()
{
    static QSize size;
    return size;
}

}  // namespace

void TransferWindow::set_screen_size_for_tests(QSize size)
{
    screen_size_override() = size;
}

namespace {

std::optional<double>& refresh_rate_override()
{
    static std::optional<double> refresh_hz;
    return refresh_hz;
}

}  // namespace

void TransferWindow::set_refresh_rate_for_tests(std::optional<double> refresh_hz)
{
    refresh_rate_override() = refresh_hz;
}

double TransferWindow::refresh_rate() const
{
    if (refresh_rate_override()) return *refresh_rate_override();
    const QScreen* on = window()->screen();
    return on ? on->refreshRate() : 0;
}

namespace {

// Whether the user heard this run that a layout could not be saved: a
// folder that became read-only fails every later choice too.
bool& save_notice_given()
{
    static bool given = false;
    return given;
}

}  // namespace

void TransferWindow::forget_save_notice_for_tests()
{
    save_notice_given() = false;
}

TransferWindow::TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer,
                               std::function<void()> on_exit)
    : QWidget(parent),
      app_(app),
      transfer_(transfer),
      on_exit_(std::move(on_exit)),
      start_timer_(OneShotTimer::create(this)),
      full_screen_(this),
      pointer_timer_(OneShotTimer::create(this)),
      display_(blocker_factory() ? blocker_factory()() : make_display_sleep_blocker())
{
    setObjectName(QStringLiteral("transferWindow"));
    set_style(this, "TFrame");
    // Every SHARD packet has the same length, hence the same symbol version.
    shard_modules_ = app.qr_service.code_modules(static_cast<std::size_t>(HEADER_SIZE + SHARD_SIZE));
    const SettingsFile settings(get_i18n().settings_path());
    build(qstr(receiver_url(settings)));
    // Made once the widgets can tell the codes' size in full screen, which
    // the codes per frame follows until the user chooses them.
    playback_ = std::make_unique<PlaybackController>(
        this, transfer_, app.transfer_service, app.qr_service, playback_hooks(),
        starting_playback_layout(settings, fullscreen_area(), shard_modules_, refresh_rate()));
    playback_->set_refresh_rate(refresh_rate());
    qr_card_->show_idle();
    refresh_texts();
    // Another screen has other pixels and another refresh rate: the pace
    // and the advice follow the window there.
    if (QWindow* handle = window()->windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, [this] {
            playback_->set_refresh_rate(refresh_rate());
            refresh_selectors();
            update_labels();
        });
    }

    start_timer_->start(PREPARE_AFTER_MS, [this] {
        prepare_images();
        start_timer_->start(IDLE_PREVIEW_AFTER_MS - PREPARE_AFTER_MS, [this] { qr_card_->request_idle_preview(); });
    });
    // Escape acts on the whole window, but only while in full screen; idle,
    // the key goes on to whoever else wants it.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), window(), nullptr, nullptr, Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (full_screen_.active()) exit_fullscreen();
    });
    // A phone may be halfway through the codes: closing waits for a yes.
    app_.set_close_question([this] { return may_close(); });
    from_start_key_ = new QShortcut(QKeySequence(FROM_START_KEY), window(), nullptr, nullptr, Qt::WindowShortcut);
    connect(from_start_key_, &QShortcut::activated, this, [this] { from_the_start(); });
    fullscreen_key_ = new QShortcut(QKeySequence(FULLSCREEN_KEY), window(), nullptr, nullptr, Qt::WindowShortcut);
    connect(fullscreen_key_, &QShortcut::activated, this, [this] { toggle_fullscreen(); });
}

TransferWindow::~TransferWindow()
{
    shutdown();
}

// ---- building --------------------------------------------------------------

void TransferWindow::build(const QString& receiver_url)
{
    const QString family = app_.font_family;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_ = new AppHeader(this, {}, [this] { app_.refresh_locale(); });
    header_->setObjectName(QStringLiteral("header"));
    outer->addWidget(boxed(this, header_, {28, 16, 28, 8}));
    file_card_ = new FileCard(this, family, app_.icon_service, transfer_);
    outer->addWidget(boxed(this, file_card_, {28, 0, 28, 12}));
    strip_ = new PlaybackStrip(this, family, [this] { playback_->restart(); }, [this] { cancel(); });
    strip_row_ = boxed(this, strip_, {16, 12, 16, 0});
    outer->addWidget(strip_row_);
    strip_row_->hide();

    qr_card_ = new QrCard(
        this, app_, transfer_, receiver_url, [this] { return countdown(); }, [this] { on_qr_resize(); },
        [this] { on_pointer_moved(); });
    details_ = new DetailsCard(
        this, family, transfer_, [this](int count) { return module_pixels(count); }, [this] { refresh_selectors(); },
        [this](int count) {
            const int before = qr_count();
            playback_->set_qr_count(count);
            after_layout_choice(qr_count() != before);
        },
        [this](int speed) {
            const int before = fps();
            playback_->set_fps(speed);
            after_layout_choice(fps() != before);
        });
    pane_ = new TransferPane(this, qr_card_, details_);
    outer->addWidget(pane_, 1);

    controls_ = new QWidget(this);
    auto* controls_row = new QHBoxLayout(controls_);
    controls_row->setContentsMargins(0, 0, 0, 0);
    controls_row->setSpacing(8);
    start_btn_ = new QPushButton(controls_);
    start_btn_->setObjectName(QStringLiteral("startButton"));
    set_style(start_btn_, "Primary.TButton");
    cancel_btn_ = new QPushButton(controls_);
    cancel_btn_->setObjectName(QStringLiteral("cancelButton"));
    set_style(cancel_btn_, "Danger.TButton");
    controls_row->addWidget(start_btn_);
    controls_row->addWidget(cancel_btn_);
    controls_row->addStretch(1);
    outer->addWidget(boxed(this, controls_, {28, 12, 28, 8}));

    footer_ = new QWidget(this);
    auto* footer_row = new QHBoxLayout(footer_);
    footer_row->setContentsMargins(0, 0, 0, 0);
    status_label_ = new QLabel(footer_);
    status_label_->setObjectName(QStringLiteral("statusLine"));
    set_style(status_label_, "Footer.TLabel");
    status_label_->setWordWrap(true);
    status_label_->setMaximumWidth(1400);
    // Past its wrap width the rest of the row stays empty, on the right.
    footer_row->addWidget(status_label_, 1);
    footer_row->addStretch(0);
    outer->addWidget(boxed(this, footer_, {28, 0, 28, 14}));

    connect(start_btn_, &QPushButton::clicked, this, [this] { on_start(); });
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { cancel(); });
}

// ---- texts -----------------------------------------------------------------

void TransferWindow::refresh_texts()
{
    auto& i18n = get_i18n();
    header_->refresh_texts();
    file_card_->refresh_texts();
    qr_card_->refresh_texts();
    details_->refresh_texts();
    start_btn_->setText(i18n.tq("transfer.start"));
    cancel_btn_->setText(i18n.tq("transfer.cancel"));
    // The key as the desktop names it, in its language.
    const QString from_start = QKeySequence(FROM_START_KEY).toString(QKeySequence::NativeText);
    start_btn_->setToolTip(i18n.tq("transfer.startTip", {{"key", from_start}}));
    strip_->refresh_texts(from_start);
    refresh_selectors();
    fit_strip_labels();
    update_labels();
}

void TransferWindow::refresh_selectors()
{
    details_->refresh_selectors(qr_count(), fps(), playback_->refresh_rate());
}

void TransferWindow::fit_strip_labels()
{
    strip_->fit_labels(sequence(), fps(), playback_->refresh_rate());
}

// The QR area's size in full screen, where the codes are shown: the screen
// less the strip's row, the margins around the QR card, its border and the
// area's own margins.
QSize TransferWindow::fullscreen_area() const
{
    QSize screen_size = screen_size_override();
    if (!screen_size.isValid()) {
        const QScreen* shown_on = screen();
        screen_size = shown_on ? shown_on->size() : QSize();
    }
    const int strip = strip_row_->sizeHint().height();
    const QMargins pane = TransferPane::FULLSCREEN_MARGINS;
    return qr_card_->area_size_for(
        {screen_size.width() - pane.left() - pane.right(), screen_size.height() - strip - pane.top() - pane.bottom()});
}

double TransferWindow::module_pixels(int qr_count) const
{
    return pixels_per_module(fullscreen_area(), qr_count, shard_modules_);
}

void TransferWindow::update_module_advice()
{
    qr_card_->set_small_hint(details_->update_module_advice(qr_count()));
}

void TransferWindow::remember_layout()
{
    const SettingsFile settings(get_i18n().settings_path());
    try {
        save_playback_layout(settings, {qr_count(), fps()});
    } catch (const std::exception& error) {
        log_failure(lc(), QtWarningMsg,
                    QStringLiteral("No se pudo guardar la disposición elegida en %1").arg(qstr(settings.path())),
                    error);
        if (save_notice_given()) return;
        save_notice_given() = true;
        auto& i18n = get_i18n();
        show_warning(window(), i18n.tq("transfer.layoutNotSavedTitle"),
                     i18n.tq("transfer.layoutNotSavedBody", {{"details", error.what()}}));
    }
}

void TransferWindow::update_labels()
{
    auto& i18n = get_i18n();
    // What the screen shows: a speed it cannot hold evenly is slower there.
    const int rate = static_cast<int>(std::lround(held_fps(fps(), playback_->refresh_rate()) * qr_count()));
    const PlaybackState now = state();
    const PlaybackSequence& cycle = sequence();
    details_->show_figures(rate, cycle.estimate_cycle_ms(fps(), playback_->refresh_rate()));

    if (now == PlaybackState::Idle || now == PlaybackState::CountingDown) {
        strip_->clear();
        start_btn_->setEnabled(now == PlaybackState::Idle);
        update_module_advice();
        status_label_->setText(i18n.tq(transfer_.metadata.total_blocks == 1 ? "transfer.statusIdleOneBlock" : "transfer.statusIdle",
                                       {{"filename", transfer_.metadata.original_filename},
                                        {"original", format_size(transfer_.shown_original_size())},
                                        {"transfer", format_size(transfer_.file_size())},
                                        // The cycle the counter counts, at the codes per frame in force.
                                        {"frames", static_cast<long long>(cycle.length())},
                                        {"blocks", static_cast<long long>(transfer_.metadata.total_blocks)},
                                        {"fps", fps()},
                                        {"qps", rate}}));
        return;
    }
    strip_->show_position(cycle, index(), playback_->cycle(), now == PlaybackState::Halted, fps(),
                          playback_->refresh_rate());
    start_btn_->setEnabled(false);
}

// ---- playback ----------------------------------------------------------------

PlaybackController::Hooks TransferWindow::playback_hooks()
{
    PlaybackController::Hooks hooks;
    hooks.area = [this] { return qr_card_ ? qr_card_->area()->size() : QSize(); };
    hooks.changed = [this](PlaybackState from, PlaybackEvent event) { on_playback_changed(from, event); };
    hooks.show = [this](const QImage& picture) {
        qr_card_->area()->show_picture(picture);
        update_labels();
    };
    hooks.failed = [this](const std::exception& error) {
        auto& i18n = get_i18n();
        show_error(this, i18n.tq("transfer.errorTitle"),
                   i18n.tq("transfer.errorBody") + QStringLiteral("\n\n") + qstr(error.what()));
    };
    return hooks;
}

void TransferWindow::on_playback_changed(PlaybackState from, PlaybackEvent event)
{
    switch (state()) {
    case PlaybackState::CountingDown:
        if (event == PlaybackEvent::CountdownTick) {
            qr_card_->show_countdown();
            return;
        }
        // A cycle can last minutes: the display must not dim or sleep meanwhile.
        display_->block(QStringLiteral("Showing QR codes to a camera"));
        if (!full_screen_.active()) enter_fullscreen();
        strip_row_->hide();
        qr_card_->start_intro_video();
        return;
    case PlaybackState::Playing:
        if (from != PlaybackState::CountingDown) return;
        qr_card_->hide_countdown();
        strip_row_->show();
        qr_card_->show_codes();
        return;
    case PlaybackState::Halted:
        update_labels();
        return;
    case PlaybackState::Idle:
        return;  // leaving full screen does the rest
    }
}

bool TransferWindow::prepare_images()
{
    try {
        playback_->prepare_control_images();
    } catch (const QrGenerationError& error) {
        show_error(this, get_i18n().tq("transfer.qrError"), qstr(error.what()));
        return false;
    }
    return true;
}

void TransferWindow::on_start()
{
    if (state() != PlaybackState::Idle) return;
    if (!prepare_images()) {
        shutdown();
        if (on_exit_) on_exit_();
        return;
    }
    start_btn_->setEnabled(false);
    playback_->start();
}

void TransferWindow::from_the_start()
{
    if (state() == PlaybackState::Idle) {
        on_start();
    } else {
        playback_->restart();
    }
}

void TransferWindow::toggle_fullscreen()
{
    if (full_screen_.active()) {
        exit_fullscreen();
        return;
    }
    full_screen_.toggle_idle();
}

bool TransferWindow::may_close()
{
    const PlaybackState now = state();
    if (now != PlaybackState::CountingDown && now != PlaybackState::Playing) return true;
    auto& i18n = get_i18n();
    return ask_yes_no(window(), i18n.tq("transfer.closeTitle"), i18n.tq("transfer.closeBody"));
}

void TransferWindow::cancel()
{
    if (full_screen_.active() || state() != PlaybackState::Idle) {
        exit_fullscreen();
        return;
    }
    shutdown();
    if (on_exit_) on_exit_();
}

void TransferWindow::on_qr_resize()
{
    if (!playback_) return;
    if (state() == PlaybackState::CountingDown) {
        qr_card_->show_countdown();
        return;
    }
    playback_->area_resized();
}

void TransferWindow::after_layout_choice(bool changed)
{
    if (changed) remember_layout();
    fit_strip_labels();
    update_labels();
    refresh_selectors();
}

// ---- the pointer over the codes ----------------------------------------------

void TransferWindow::hide_pointer()
{
    qr_card_->area()->setCursor(Qt::BlankCursor);
}

void TransferWindow::on_pointer_moved()
{
    if (!full_screen_.active()) return;
    qr_card_->area()->unsetCursor();
    pointer_timer_->start(POINTER_HIDE_MS, [this] { hide_pointer(); });
}

// ---- full screen -------------------------------------------------------------

void TransferWindow::enter_fullscreen()
{
    full_screen_.enter();
    if (escape_) escape_->setEnabled(true);
    header_->parentWidget()->hide();
    file_card_->parentWidget()->hide();
    controls_->parentWidget()->hide();
    footer_->parentWidget()->hide();
    pane_->set_fullscreen(true);
    // The strip's row is kept while the countdown hides it, so the QR area
    // has the same size before and after: the first positions, composed
    // during the countdown, are ready when playback begins.
    keep_strip_row(true);
    qr_card_->set_title_shown(false);
    hide_pointer();
}

void TransferWindow::exit_fullscreen()
{
    playback_->stop();
    display_->release();
    leave_fullscreen_state();
    pointer_timer_->stop();
    qr_card_->area()->unsetCursor();
    keep_strip_row(false);
    strip_row_->hide();
    qr_card_->hide_countdown();
    qr_card_->set_title_shown(true);
    pane_->set_fullscreen(false);
    header_->parentWidget()->show();
    file_card_->parentWidget()->show();
    controls_->parentWidget()->show();
    footer_->parentWidget()->show();
    qr_card_->show_idle();
    update_labels();
    pane_->place_sash();
}

void TransferWindow::keep_strip_row(bool keep)
{
    QSizePolicy policy = strip_row_->sizePolicy();
    policy.setRetainSizeWhenHidden(keep);
    strip_row_->setSizePolicy(policy);
}

void TransferWindow::leave_fullscreen_state()
{
    full_screen_.leave();
    if (escape_) escape_->setEnabled(false);
}

void TransferWindow::shutdown()
{
    if (shut_down_) return;
    shut_down_ = true;
    qr_card_->stop_intro_video();
    playback_->shutdown();
    start_timer_->stop();
    display_->release();
    pointer_timer_->stop();
    // The app forgets the close question itself when the screen goes; here
    // the app may already be half destroyed.
    delete escape_.data();
    delete from_start_key_.data();
    delete fullscreen_key_.data();
    full_screen_.release();
}

}  // namespace tarnfold

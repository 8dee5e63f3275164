// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/transfer_window.h"

#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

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
#include "tarnfold/ui/transfer/control_rows.h"
#include "tarnfold/ui/transfer/details_card.h"
#include "tarnfold/ui/transfer/file_card.h"
#include "tarnfold/ui/transfer/full_screen_rows.h"
#include "tarnfold/ui/transfer/playback_strip.h"
#include "tarnfold/ui/transfer/qr_area.h"
#include "tarnfold/ui/transfer/full_screen_switch.h"
#include "tarnfold/ui/transfer/qr_card.h"
#include "tarnfold/ui/transfer/transfer_keys.h"
#include "tarnfold/ui/transfer/transfer_pane.h"
#include "tarnfold/ui/transfer/transfer_texts.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Runs the screen of one transfer by joining its cards, rows and playback controller. The
// constructor builds the widgets first, because the starting layout is measured from them, then
// makes the controller, then fills the texts that read it. Start hands over to the controller,
// whose hooks report state changes and finished pictures; the screen answers with full screen,
// countdown and codes. exit_fullscreen stops the playback and brings back the idle view. shutdown
// does its work once, whether a failed start, a cancel while idle or the destructor gets there
// first.
constexpr int PREPARE_AFTER_MS = 50;
// Counted from the construction: the second wait lasts the difference, 80 - 50 = 30 ms.
constexpr int IDLE_PREVIEW_AFTER_MS = 80;

// A function-local static, shared by the whole process. It starts empty, and the constructor then
// calls make_display_sleep_blocker.
TransferWindow::BlockerFactory& blocker_factory()
{
    static TransferWindow::BlockerFactory factory;
    return factory;
}

}  // namespace

// Read once in the constructor, so it affects screens made afterwards; an open one keeps its
// blocker.
void TransferWindow::set_display_sleep_factory_for_tests(BlockerFactory factory)
{
    blocker_factory() = std::move(factory);
}

namespace {

// A default QSize is -1 by -1 and thus not valid, which fullscreen_area takes as no override.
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

// Empty means no override. A stored 0 does override, and says that the rate is not known.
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

void TransferWindow::forget_save_notice_for_tests()
{
    LayoutMemory::forget_notice_for_tests();
}

// The order of the steps matters. build makes the widgets that fullscreen_area measures, and
// refresh_texts dereferences the controller, so neither can change places with the creation of
// playback_.
TransferWindow::TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer,
                               std::function<void()> on_exit)
    : QWidget(parent),
      app_(app),
      transfer_(transfer),
      on_exit_(std::move(on_exit)),
      start_timer_(OneShotTimer::create(this)),
      full_screen_(this),
      layout_memory_(this),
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
    // The rate given above went into the choice of the layout; the controller is told separately.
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

    // One timer serves both waits in turn, so the images are prepared before the preview is asked
    // for, and a single stop in shutdown ends whichever is pending.
    start_timer_->start(PREPARE_AFTER_MS, [this] {
        // A failure here shows its message and leaves the screen open; on_start prepares again
        // before playing.
        prepare_images();
        start_timer_->start(IDLE_PREVIEW_AFTER_MS - PREPARE_AFTER_MS, [this] { qr_card_->request_idle_preview(); });
    });
    // Escape is enabled only while in full screen.
    TransferKeys::Actions actions;
    actions.escape = [this] {
        if (full_screen_.active()) exit_fullscreen();
    };
    actions.from_start = [this] { from_the_start(); };
    actions.fullscreen = [this] { toggle_fullscreen(); };
    keys_ = std::make_unique<TransferKeys>(this, this, std::move(actions));
    // A phone may be halfway through the codes: closing waits for a yes.
    app_.set_close_question([this] { return may_close(); });
}

// Covers a screen deleted without a cancel; where shutdown has already run, it returns at once.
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
    // playback_ is still null while this runs. The callbacks dereference it, which works because
    // clicks arrive after the constructor has finished.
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
            // Compares the controller's value before and after, not the request, so a choice that
            // leaves the value as it was is not remembered.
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

    controls_ = new ControlRows(this, [this] { on_start(); }, [this] { cancel(); });
    outer->addWidget(controls_);

    // The texts and the rows copy the widget pointers, so both are made after the widgets.
    texts_ = std::make_unique<TransferTexts>(
        TransferTexts::Widgets{header_, file_card_, qr_card_, details_, strip_, controls_}, transfer_,
        TransferKeys::FROM_START_KEY);
    rows_ = std::make_unique<FullScreenRows>(
        this, FullScreenRows::Rows{{header_->parentWidget(), file_card_->parentWidget(), controls_}, strip_row_,
                                   pane_, qr_card_});
}

// ---- texts -----------------------------------------------------------------

void TransferWindow::refresh_texts()
{
    texts_->refresh_all(*playback_);
}

void TransferWindow::refresh_selectors()
{
    texts_->refresh_selectors(*playback_);
}

void TransferWindow::update_labels()
{
    texts_->update_labels(*playback_);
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
    // The row is hidden while idle, so its size hint stands in for its height.
    const int strip = strip_row_->sizeHint().height();
    const QMargins pane = TransferPane::FULLSCREEN_MARGINS;
    // With a screen of 1920 by 1080 and a strip row 50 high, the card is asked about 1920 - 16 -
    // 16 = 1888 by 1080 - 50 - 8 - 12 = 1010.
    return qr_card_->area_size_for(
        {screen_size.width() - pane.left() - pane.right(), screen_size.height() - strip - pane.top() - pane.bottom()});
}

double TransferWindow::module_pixels(int qr_count) const
{
    return pixels_per_module(fullscreen_area(), qr_count, shard_modules_);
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
    // Switches on the state now in force; `from` and `event` tell how it was reached.
    switch (state()) {
    case PlaybackState::CountingDown:
        // A tick changes the number alone. The steps below belong to the beginning of a countdown
        // and would start the video over if they ran at every tick.
        if (event == PlaybackEvent::CountdownTick) {
            qr_card_->show_countdown();
            return;
        }
        // A cycle can last minutes: the display must not dim or sleep meanwhile.
        display_->block(QStringLiteral("Showing QR codes to a camera"));
        // A countdown that begins in full screen stays there, but the strip may be showing and is
        // hidden either way.
        if (!full_screen_.active()) enter_fullscreen();
        strip_row_->hide();
        qr_card_->start_intro_video();
        return;
    case PlaybackState::Playing:
        // The views change places at the end of the countdown; another way into Playing leaves
        // them as they are.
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

// Turns QrGenerationError into a message and false. Other exceptions go on to the caller.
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
    // Nothing can be played without these images, so the screen closes. on_exit_ comes last, and
    // no member is used after it, because the callback may remove the screen.
    if (!prepare_images()) {
        shutdown();
        if (on_exit_) on_exit_();
        return;
    }
    controls_->set_start_enabled(false);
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
    // Reached outside the playback's full screen: the window changes, while the cards and rows
    // stay as they are.
    full_screen_.toggle_idle();
}

bool TransferWindow::may_close()
{
    const PlaybackState now = state();
    // A halted playback closes without a question, like an idle one, since no codes are going by.
    if (now != PlaybackState::CountingDown && now != PlaybackState::Playing) return true;
    auto& i18n = get_i18n();
    return ask_yes_no(window(), i18n.tq("transfer.closeTitle"), i18n.tq("transfer.closeBody"));
}

void TransferWindow::cancel()
{
    // Leaving takes two steps: the first cancel goes back to the idle view, and one given there
    // closes the screen.
    if (full_screen_.active() || state() != PlaybackState::Idle) {
        exit_fullscreen();
        return;
    }
    shutdown();
    if (on_exit_) on_exit_();
}

void TransferWindow::on_qr_resize()
{
    // The area can be resized while build runs, before the controller exists.
    if (!playback_) return;
    if (state() == PlaybackState::CountingDown) {
        qr_card_->show_countdown();
        return;
    }
    playback_->area_resized();
}

void TransferWindow::after_layout_choice(bool changed)
{
    // A choice of the value in force is not remembered again, but the texts below are refreshed
    // either way.
    if (changed) layout_memory_.remember({qr_count(), fps()});
    texts_->fit_strip_labels(*playback_);
    update_labels();
    refresh_selectors();
}

// ---- the pointer over the codes ----------------------------------------------

void TransferWindow::on_pointer_moved()
{
    if (!full_screen_.active()) return;
    rows_->pointer_moved();
}

// ---- full screen -------------------------------------------------------------

void TransferWindow::enter_fullscreen()
{
    full_screen_.enter();
    keys_->set_escape_enabled(true);
    rows_->enter();
}

void TransferWindow::exit_fullscreen()
{
    // Stopped first, because update_labels below reads the state and enables Start in Idle alone.
    playback_->stop();
    display_->release();
    leave_fullscreen_state();
    rows_->leave();
    qr_card_->show_idle();
    update_labels();
    controls_->focus_start();
    // Comes after the rows are back, since place_sash does nothing while the column beside the
    // codes is hidden.
    pane_->place_sash();
}

void TransferWindow::leave_fullscreen_state()
{
    full_screen_.leave();
    keys_->set_escape_enabled(false);
}

void TransferWindow::shutdown()
{
    if (shut_down_) return;
    // Set before the work begins, so a call that comes back here during it returns at once.
    shut_down_ = true;
    qr_card_->stop_intro_video();
    playback_->shutdown();
    start_timer_->stop();
    display_->release();
    rows_->stop_pointer_timer();
    // The app forgets the close question itself when the screen goes; here
    // the app may already be half destroyed.
    keys_->release();
    full_screen_.release();
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer_window.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/platform/display_sleep.h"
#include "tarnfold/playback/countdown_player.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/one_shot_timer.h"
#include "tarnfold/playback/playback_layout.h"
#include "tarnfold/receiver_address.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/labeled_progress.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/preview_panel.h"
#include "tarnfold/ui/receiver_card.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/wrapping_label.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Holds a whole transfer screen in one class: it builds the cards and the strip, fills in their
// texts, follows the playback and handles full screen. The constructor builds the widgets,
// measures the starting layout from them and then makes the controller. Start hands over to the
// controller, whose hooks bring back state changes and composed pictures; these drive the
// countdown, the QR area and update_labels. Four one-shot timers serve the intro video, the work
// put off at opening, the pointer and the full-screen check. exit_fullscreen leads back to idle,
// and shutdown ends it all once.
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.transfer_window", QtInfoMsg)

constexpr int PREPARE_AFTER_MS = 50;
// Counted from the construction of the screen. The second wait starts when the first ends, so it
// lasts 80 - 50 = 30 ms.
constexpr int IDLE_PREVIEW_AFTER_MS = 80;
// How long the window manager has to act on a full-screen request before the window compares
// itself with its screen.
constexpr int FULLSCREEN_CHECK_MS = 150;
// How often the countdown looks for a new picture of the intro video: about
// twice per frame of a 30 fps video.
constexpr int INTRO_POLL_MS = 15;
constexpr double SASH_SHARE = 0.75;
// On a narrower splitter the sash is left alone, and a later resize tries again.
constexpr int SASH_MIN_WIDTH = 200;
// Without moving for this long, the pointer leaves the codes again.
constexpr int POINTER_HIDE_MS = 2000;
// As in presentation programs: F5 plays from the start.
constexpr Qt::Key FROM_START_KEY = Qt::Key_F5;
constexpr Qt::Key FULLSCREEN_KEY = Qt::Key_F11;
// Around the QR card in full screen.
constexpr QMargins FULLSCREEN_PANE_MARGINS{16, 8, 16, 12};
// The hint about small codes: a dark amber, legible on the card's white.
constexpr const char* HINT_TEXT = "#8A5300";

// The background is painted as well as the text, so a label on another ground has to name its
// colour, as the countdown's does with black. Without a name it takes the card's.
QLabel* make_label(QWidget* parent, const char* name, const QString& family, double points, bool bold,
                   const char* colour, const char* background = SURFACE)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(theme_font(family, points, bold));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                             .arg(QLatin1String(colour), QLatin1String(background)));
    return label;
}

QFrame* make_card(QWidget* parent, const char* name)
{
    auto* card = new QFrame(parent);
    // The name doubles as the selector of the style sheet below. It keeps the border on this frame
    // instead of on its children too, and a name changed later would lose both border and
    // background.
    card->setObjectName(QString::fromLatin1(name));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; }")
                            .arg(QLatin1String(name), QLatin1String(SURFACE), QLatin1String(BORDER)));
    return card;
}

// Plain containers take the card's colour, not the window's.
void on_surface(QWidget* widget)
{
    // A rule without a selector reaches the children as well, so what is placed in the container
    // later gets the same ground.
    widget->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(SURFACE)));
}

// A row of the screen: `inner` with margins around it.
QWidget* boxed(QWidget* parent, QWidget* inner, const QMargins& margins)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    // `inner` moves into the box, so its parentWidget() is the row with its margins. The code that
    // shows and hides rows relies on this.
    inner->setParent(box);
    layout->addWidget(inner);
    return box;
}

// The first word of a selector's text as a whole number, if it is one.
std::optional<int> leading_number(const QString& text)
{
    // "8 per frame" gives 8. "7.5 fps" and an empty text give nothing, since toInt takes whole
    // numbers alone; the callers then fall back on their defaults.
    const QString word = text.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    bool ok = false;
    const int value = word.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

namespace transfer_detail {

// The QR area: paints the composed picture of a position on the surface
// colour; the idle view and the countdown are child widgets laid over it.
class QrArea : public QWidget {
public:
    QrArea(QWidget* parent, std::function<void()> on_resize, std::function<void()> on_pointer_moved)
        : QWidget(parent), on_resize_(std::move(on_resize)), on_pointer_moved_(std::move(on_pointer_moved))
    {
        setObjectName(QStringLiteral("qrArea"));
        // The picture covers every pixel: nothing to erase first.
        setAttribute(Qt::WA_OpaquePaintEvent, true);
        setMinimumSize(80, 80);
        // Without tracking, Qt reports moves only while a button is held, and the hidden pointer
        // would not come back when the mouse moves.
        setMouseTracking(true);
    }

    void set_background(const QColor& colour)
    {
        background_ = colour;
        update();
    }

    // Shows a picture now: painted and flushed before this returns.
    void show_picture(const QImage& picture)
    {
        picture_ = picture;
        // update() would leave the painting to the event loop, which may merge two requests into
        // one, and a picture could then go by unseen.
        repaint();
    }

    void clear_picture()
    {
        // A null picture makes paintEvent fill the background, and makes has_picture false, on
        // which show_countdown brings back the plain number.
        picture_ = QImage();
        update();
    }

    bool has_picture() const { return !picture_.isNull(); }

    // Children that fill the area, resized with it.
    void fill_with(QWidget* child) { fillers_.push_back(child); child->setGeometry(rect()); }

protected:
    // Since the widget is marked opaque, Qt erases nothing beforehand: each of the three branches
    // has to cover the whole area, or old pixels would stay.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (picture_.isNull()) {
            painter.fillRect(rect(), background_);
        } else if (picture_.size() == size()) {
            // Drawn unscaled when the sizes match, so the edges of the modules stay where the
            // composer put them.
            painter.drawImage(0, 0, picture_);
        } else {
            // A countdown picture composed smaller than the area, or one
            // composed before a resize: stretched, without smoothing.
            painter.drawImage(rect(), picture_);
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The children are fitted before the callback runs, so it finds them at the new size.
        for (QWidget* child : fillers_) child->setGeometry(rect());
        if (on_resize_) on_resize_();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (on_pointer_moved_) on_pointer_moved_();
        QWidget::mouseMoveEvent(event);
    }

private:
    std::function<void()> on_resize_;
    std::function<void()> on_pointer_moved_;
    QColor background_{SURFACE};
    QImage picture_;
    // Bare pointers with no way to take one out again: a child given to fill_with has to live as
    // long as the area does.
    std::vector<QWidget*> fillers_;
};

// A read-only selector whose options are re-read in the current language
// each time its list opens.
class ReadOnlyCombo : public QComboBox {
public:
    ReadOnlyCombo(QWidget* parent, std::function<void()> before_popup)
        : QComboBox(parent), before_popup_(std::move(before_popup))
    {
        setEditable(false);
    }

    void showPopup() override
    {
        // Comes before the count is read, because it may rebuild the options.
        if (before_popup_) before_popup_();
        // As many rows as there are options, so the list opens without scrolling; an empty list
        // still asks for one row.
        setMaxVisibleItems(std::max(1, count()));
        QComboBox::showPopup();
    }

    // What the closed box shows instead of the chosen option's text, whose
    // remark is for the list only; empty shows that text.
    void set_shown_text(const QString& text)
    {
        shown_ = text;
        // The text is kept outside the combo's own items, so Qt does not know that the box looks
        // different now.
        update();
    }

protected:
    // Paints the box in the usual two parts, frame and label, so that the text can be exchanged
    // between reading the option and drawing it.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // Changes this painting alone. currentText() still returns the chosen option with its
        // remark, and the handlers of the selectors read their number from there.
        if (!shown_.isEmpty()) option.currentText = shown_;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

private:
    std::function<void()> before_popup_;
    QString shown_;
};

}  // namespace transfer_detail

using transfer_detail::QrArea;
using transfer_detail::ReadOnlyCombo;


namespace {

// Built at first use and shared by the whole process. It holds an empty function until a test sets
// one, and the constructor then makes the real blocker.
TransferWindow::BlockerFactory& blocker_factory()
{
    static TransferWindow::BlockerFactory factory;
    return factory;
}

}  // namespace

// The constructor asks the factory once, so a screen that is already open keeps the blocker it
// has.
void TransferWindow::set_display_sleep_factory_for_tests(BlockerFactory factory)
{
    blocker_factory() = std::move(factory);
}

namespace {

// Starts as a default QSize, -1 by -1, which is not valid; fullscreen_area then measures the real
// screen.
QSize& screen_size_override()
{
    static QSize size;
    return size;
}

}  // namespace

// Read again at each measurement, so an open screen follows it the next time its options or advice
// are worked out.
void TransferWindow::set_screen_size_for_tests(QSize size)
{
    screen_size_override() = size;
}

namespace {

// The optional tells "no override" from an override of 0, which stands for a rate that is not
// known.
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

// Asks the top-level window for its screen, so the answer can change when the window is moved. The
// controller keeps its own copy, which the constructor and the screenChanged handler set.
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
    // One flag for the process, so a screen opened later does not repeat a warning that an earlier
    // one gave.
    static bool given = false;
    return given;
}

}  // namespace

void TransferWindow::forget_save_notice_for_tests()
{
    save_notice_given() = false;
}

// `app` is kept by reference and has to outlive the screen, while the transfer is copied. build
// comes first because the layout is measured from its widgets; the controller comes next;
// show_idle and refresh_texts follow, the latter because it reads the controller.
TransferWindow::TransferWindow(QWidget* parent, TarnfoldApp& app, const Transfer& transfer,
                               std::function<void()> on_exit)
    : QWidget(parent),
      app_(app),
      transfer_(transfer),
      on_exit_(std::move(on_exit)),
      intro_timer_(OneShotTimer::create(this)),
      start_timer_(OneShotTimer::create(this)),
      fullscreen_check_(OneShotTimer::create(this)),
      pointer_timer_(OneShotTimer::create(this)),
      display_(blocker_factory() ? blocker_factory()() : make_display_sleep_blocker())
{
    setObjectName(QStringLiteral("transferWindow"));
    set_style(this, "TFrame");
    // Every SHARD packet has the same length, hence the same symbol version.
    shard_modules_ = app.qr_service.code_modules(static_cast<std::size_t>(HEADER_SIZE + SHARD_SIZE));
    const SettingsFile settings(get_i18n().settings_path());
    // Has to run before the controller is made: fullscreen_area reads the strip's size hint, the
    // card's border and the margins around the QR area.
    build(qstr(receiver_url(settings)));
    // Made once the widgets can tell the codes' size in full screen, which
    // the codes per frame follows until the user chooses them.
    playback_ = std::make_unique<PlaybackController>(
        this, transfer_, app.transfer_service, app.qr_service, playback_hooks(),
        starting_playback_layout(settings, fullscreen_area(), shard_modules_, refresh_rate()));
    // The rate passed above was used to choose the layout. The controller's own rate, which the
    // texts read back from it, is set here.
    playback_->set_refresh_rate(refresh_rate());
    show_idle();
    // Reads the cycle, the speed and the codes per frame from the controller, so it cannot move
    // above its creation.
    refresh_texts();
    // Another screen has other pixels and another refresh rate: the pace
    // and the advice follow the window there.
    if (QWindow* handle = window()->windowHandle()) {
        // With `this` as the context the connection ends with the screen, although the window may
        // live on.
        connect(handle, &QWindow::screenChanged, this, [this] {
            playback_->set_refresh_rate(refresh_rate());
            refresh_selectors();
            update_labels();
        });
    }

    // Both waits share one timer, the second being started from inside the first. The control
    // images therefore come before the preview, and one stop in shutdown ends whichever is
    // pending.
    start_timer_->start(PREPARE_AFTER_MS, [this] {
        // The result is not used: a failure has shown its message, and on_start prepares the
        // images again and closes the screen if that fails too.
        prepare_images();
        start_timer_->start(IDLE_PREVIEW_AFTER_MS - PREPARE_AFTER_MS, [this] { request_idle_preview(); });
    });
    // Escape acts on the whole window, but only while in full screen; idle,
    // the key goes on to whoever else wants it.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), window(), nullptr, nullptr, Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (fullscreen_) exit_fullscreen();
    });
    // A phone may be halfway through the codes: closing waits for a yes.
    app_.set_close_question([this] { return may_close(); });
    // Like Escape, a child of the top-level window, so it works wherever the focus is in that
    // window. Deleting this screen does not delete it; shutdown does.
    from_start_key_ = new QShortcut(QKeySequence(FROM_START_KEY), window(), nullptr, nullptr, Qt::WindowShortcut);
    connect(from_start_key_, &QShortcut::activated, this, [this] { from_the_start(); });
    fullscreen_key_ = new QShortcut(QKeySequence(FULLSCREEN_KEY), window(), nullptr, nullptr, Qt::WindowShortcut);
    connect(fullscreen_key_, &QShortcut::activated, this, [this] { toggle_fullscreen(); });
}

// For a screen deleted without a cancel. After an earlier shutdown the call returns at once.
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
    outer->addWidget(boxed(this, build_file_card(), {28, 0, 28, 12}));
    outer->addWidget(boxed(this, build_strip(), {16, 12, 16, 0}));
    // Hides the row together with its margins, not just the bar inside. A hidden row gives up its
    // height unless keep_strip_row says otherwise.
    fs_bar_->parentWidget()->hide();

    pane_ = new QSplitter(Qt::Horizontal, this);
    pane_->setObjectName(QStringLiteral("pane"));
    // The sash can narrow a side down to its minimum width, but not drag it shut.
    pane_->setChildrenCollapsible(false);
    set_style(pane_, "TPanedwindow");
    pane_->addWidget(build_qr_card(receiver_url));
    meta_ = new QWidget(pane_);
    meta_->setObjectName(QStringLiteral("meta"));
    set_style(meta_, "TFrame");
    auto* meta_layout = new QVBoxLayout(meta_);
    meta_layout->setContentsMargins(0, 0, 0, 0);
    meta_layout->addWidget(build_details_card());
    // Takes up the spare height, so the details card stays at the top.
    meta_layout->addStretch(1);
    pane_->addWidget(meta_);
    // These share out later changes of width, 75 to 25. The first division comes from place_sash.
    pane_->setStretchFactor(0, 75);
    pane_->setStretchFactor(1, 25);
    // The splitter has no final width while the screen is being built, so eventFilter waits for
    // its resize events to place the sash.
    pane_->installEventFilter(this);
    // Kept in a member because full screen exchanges the margins of this box for narrower ones.
    pane_holder_ = boxed(this, pane_, {28, 0, 28, 0});
    outer->addWidget(pane_holder_, 1);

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
    // playback_ is null while build runs. The lambda looks it up when a click comes, and by then
    // the constructor has made it.
    connect(fs_restart_btn_, &QPushButton::clicked, this, [this] { playback_->restart(); });
    connect(fs_cancel_btn_, &QPushButton::clicked, this, [this] { cancel(); });
}

QWidget* TransferWindow::build_file_card()
{
    const QString family = app_.font_family;
    file_card_ = make_card(this, "fileCard");
    auto* grid = new QGridLayout(file_card_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* icon = new QLabel(file_card_);
    icon->setObjectName(QStringLiteral("fileIcon"));
    on_surface(icon);
    // Goes by the extension of the file's name, not by its contents.
    const FileKind kind = classify_extension(file_extension(utf8_to_path(transfer_.metadata.original_filename)));
    icon->setPixmap(QPixmap::fromImage(app_.icon_service.photo(kind)));
    // Spans the rows of the name and the identifier and keeps to the top, so the icon stays level
    // with the name.
    grid->addWidget(boxed(file_card_, icon, {16, 16, 12, 16}), 0, 0, 2, 1, Qt::AlignTop);

    filename_label_ = make_label(file_card_, "filename", family, 15, true, TEXT);
    filename_label_->setText(display_name(qstr(transfer_.metadata.original_filename)));
    filename_label_->setContentsMargins(0, 16, 0, 0);
    grid->addWidget(filename_label_, 0, 1, Qt::AlignLeft);

    id_meta_ = make_label(file_card_, "idMeta", family, 12, false, MUTED);
    id_meta_->setContentsMargins(0, 4, 16, 16);
    grid->addWidget(id_meta_, 1, 1, Qt::AlignLeft);
    // The text column gets the spare width, which keeps the texts next to the icon.
    grid->setColumnStretch(1, 1);
    return file_card_;
}

QWidget* TransferWindow::build_strip()
{
    fs_bar_ = new QWidget(this);
    fs_bar_->setObjectName(QStringLiteral("fsBar"));
    set_style(fs_bar_, "TFrame");
    auto* row = new QHBoxLayout(fs_bar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    fs_count_ = new QLabel(fs_bar_);
    fs_count_->setObjectName(QStringLiteral("fsCount"));
    set_style(fs_count_, "FsMeta.TLabel");
    row->addWidget(fs_count_);
    row->addSpacing(16);
    fs_progress_ = new LabeledProgress(fs_bar_, app_.font_family, 26, QColor(BG));
    fs_progress_->setObjectName(QStringLiteral("fsProgress"));
    // The one item of the row with a stretch: the bar takes the width that the labels and buttons
    // leave. fit_strip_labels reserves the labels' widths, so the bar does not jump as their texts
    // change.
    row->addWidget(fs_progress_, 1);
    row->addSpacing(16);
    fs_percent_ = new QLabel(fs_bar_);
    fs_percent_->setObjectName(QStringLiteral("fsPercent"));
    set_style(fs_percent_, "FsAccent.TLabel");
    // Aligned right inside its reserved width, so the percent sign stays in place from 5% to 100%.
    fs_percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(fs_percent_);
    row->addSpacing(8);
    fs_cycle_ = new QLabel(fs_bar_);
    fs_cycle_->setObjectName(QStringLiteral("fsCycle"));
    set_style(fs_cycle_, "FsAccent.TLabel");
    row->addWidget(fs_cycle_);
    row->addSpacing(12);
    fs_time_left_ = new QLabel(fs_bar_);
    fs_time_left_->setObjectName(QStringLiteral("fsTimeLeft"));
    set_style(fs_time_left_, "FsMeta.TLabel");
    fs_time_left_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(fs_time_left_);
    row->addSpacing(12);
    fs_restart_btn_ = new QPushButton(fs_bar_);
    fs_restart_btn_->setObjectName(QStringLiteral("restartButton"));
    row->addWidget(fs_restart_btn_);
    row->addSpacing(8);
    fs_cancel_btn_ = new QPushButton(fs_bar_);
    fs_cancel_btn_->setObjectName(QStringLiteral("fsCancelButton"));
    set_style(fs_cancel_btn_, "Danger.TButton");
    row->addWidget(fs_cancel_btn_);
    return fs_bar_;
}

QWidget* TransferWindow::build_qr_card(const QString& receiver_url)
{
    const QString family = app_.font_family;
    QFrame* card = make_card(this, "qrCard");
    qr_card_ = card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    qr_title_row_ = new QWidget(card);
    qr_title_row_->setObjectName(QStringLiteral("qrTitleRow"));
    on_surface(qr_title_row_);
    auto* title_row = new QHBoxLayout(qr_title_row_);
    title_row->setContentsMargins(16, 14, 16, 8);
    title_row->setSpacing(8);
    auto* mark = new QLabel(qr_title_row_);
    mark->setPixmap(QPixmap::fromImage(qr_mark_photo(18)));
    title_row->addWidget(mark);
    qr_title_label_ = make_label(qr_title_row_, "qrTitle", family, 15, true, TEXT);
    title_row->addWidget(qr_title_label_);
    title_row->addStretch(1);
    column->addWidget(qr_title_row_);


    qr_area_ = new QrArea(card, [this] { on_qr_resize(); }, [this] { on_pointer_moved(); });
    auto* area_box = new QWidget(card);
    on_surface(area_box);
    auto* area_layout = new QVBoxLayout(area_box);
    area_layout->setContentsMargins(12, 0, 12, 12);
    // The layout moves the area from the card into area_box. fullscreen_area later finds these
    // margins through the area's parentWidget(), so this box has to stay its direct parent.
    area_layout->addWidget(qr_area_);
    // The stretch gives the area the height left by the title row, so the area grows when full
    // screen hides that row.
    column->addWidget(area_box, 1);

    // The idle view: the file to send and the hint to press Start, and
    // beside them the way to the receiver, which full screen never shows.
    idle_host_ = new QWidget(qr_area_);
    idle_host_->setObjectName(QStringLiteral("idleHost"));
    on_surface(idle_host_);
    auto* idle_row = new QHBoxLayout(idle_host_);
    idle_row->setContentsMargins(0, 0, 0, 0);
    idle_row->setSpacing(16);
    auto* file_column = new QWidget(idle_host_);
    on_surface(file_column);
    // The file's side takes the spare width, while the receiver's card beside it keeps its own.
    idle_row->addWidget(file_column, 1);
    receiver_card_ = new ReceiverCard(idle_host_, family, app_.qr_service, receiver_url);
    idle_row->addWidget(receiver_card_, 0, Qt::AlignVCenter);
    auto* idle = new QVBoxLayout(file_column);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(0);
    // Another page or zoom asked for in the panel takes the same way as the first request: through
    // request_preview to the preview service.
    idle_preview_ = new PreviewPanel(
        file_column, family, [this](const FileItem& item, int page, double zoom) { request_preview(item, page, zoom); },
        false);
    idle_preview_->setObjectName(QStringLiteral("idlePreview"));
    idle->addSpacing(4);
    idle->addWidget(idle_preview_, 1);
    idle->addSpacing(4);
    // Their height follows their width: a long name, or the hint beside the
    // receiver's card, wraps onto whole lines.
    const auto wrapping = [&](const char* name, double points, bool bold, const char* colour) {
        auto* label = new WrappingLabel(file_column, Qt::AlignHCenter);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(theme_font(family, points, bold));
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                                 .arg(QLatin1String(colour), QLatin1String(SURFACE)));
        label->setMaximumWidth(520);
        // The column narrows beside the receiver's card on small screens.
        label->set_narrowing(true);
        return label;
    };
    QLabel* idle_name = wrapping("idleName", 13, true, TEXT);
    idle_name->setText(display_name(qstr(transfer_.metadata.original_filename)));
    idle->addSpacing(8);
    idle->addWidget(idle_name, 0, Qt::AlignHCenter);
    idle_hint_ = wrapping("idleHint", 12, false, MUTED);
    idle->addSpacing(4);
    idle->addWidget(idle_hint_, 0, Qt::AlignHCenter);
    // Why small codes matter and what to do about them, shown only when
    // they are small: here, where there is width for it, not in the narrow
    // details card beside, whose rows already fill small screens.
    small_hint_ = wrapping("smallCodesHint", 12, false, HINT_TEXT);
    idle->addSpacing(8);
    idle->addWidget(small_hint_, 0, Qt::AlignHCenter);
    small_hint_->hide();
    // The idle view and the countdown label both fill the whole area, one over the other. Which
    // one is seen depends on show, hide and raise, not on a layout.
    qr_area_->fill_with(idle_host_);

    // White on black, to match the black ground that start_intro_video gives the area around it.
    countdown_label_ = make_label(qr_area_, "countdownLabel", family, 160, true, "#FFFFFF", "#000000");
    countdown_label_->setAlignment(Qt::AlignCenter);
    qr_area_->fill_with(countdown_label_);
    countdown_label_->hide();
    return card;
}

QWidget* TransferWindow::build_details_card()
{
    const QString family = app_.font_family;
    QFrame* card = make_card(meta_, "detailsCard");
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    details_title_ = make_label(card, "detailsTitle", family, 15, true, TEXT);
    details_title_->setContentsMargins(16, 14, 16, 10);
    grid->addWidget(details_title_, 0, 0, 1, 2);

    const auto value_label = [&](const char* name, const QString& text) {
        QLabel* label = make_label(card, name, family, 13, false, TEXT);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setText(text);
        return label;
    };
    // Cut off, not rounded: a ratio of 0.678 reads 67%, and 0.999 reads 99%, so 100% is not shown
    // before it is reached.
    const int reduction = static_cast<int>(std::trunc(transfer_.reduction_ratio * 100.0));
    qps_label_ = value_label("qpsValue", {});
    eta_label_ = value_label("etaValue", {});
    module_label_ = value_label("moduleSizeValue", {});
    // Opening the list fills it again, because the remarks on small codes depend on the screen the
    // window is on at that moment.
    qr_count_combo_ = new ReadOnlyCombo(card, [this] { refresh_selectors(); });
    qr_count_combo_->setObjectName(QStringLiteral("qrCountCombo"));
    speed_combo_ = new ReadOnlyCombo(card, [this] { refresh_selectors(); });
    speed_combo_->setObjectName(QStringLiteral("speedCombo"));
    for (ReadOnlyCombo* combo : {qr_count_combo_, speed_combo_}) {
        combo->setFont(theme_font(family, 13));
        // With the size policy set below, the width follows this number of characters and not the
        // options, whose remarks would widen the narrow card.
        combo->setMinimumContentsLength(14);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    const std::vector<std::tuple<const char*, const char*, QWidget*>> rows{
        {"transfer.original", "originalCaption", value_label("originalValue", qstr(format_size(transfer_.shown_original_size())))},
        {"transfer.payload", "payloadCaption", value_label("payloadValue", qstr(format_size(transfer_.file_size())))},
        {"transfer.reduction", "reductionCaption", value_label("reductionValue", QStringLiteral("%1%").arg(reduction))},
        {"transfer.blocks", "blocksCaption", value_label("blocksValue", QString::number(transfer_.metadata.total_blocks))},
        {"transfer.qps", "qpsCaption", qps_label_},
        {"transfer.qrCount", "qrCountCaption", qr_count_combo_},
        {"transfer.moduleSize", "moduleSizeCaption", module_label_},
        {"transfer.speed", "speedCaption", speed_combo_},
        {"transfer.eta", "etaCaption", eta_label_},
    };
    int row = 1;
    // `i` runs through the table and `row` through the grid, one ahead of it because the title has
    // row 0.
    for (std::size_t i = 0; i < rows.size(); ++i, ++row) {
        const auto& [key, name, value] = rows[i];
        // The last row gets 16 pixels below it, in keeping with the card's side margins; the
        // others get 4.
        const int below = i + 1 == rows.size() ? 16 : 4;
        QLabel* caption = make_label(card, name, family, 12, false, MUTED);
        caption->setContentsMargins(16, 4, 16, below);
        // The caption has no text yet. refresh_texts goes through these pairs and fills in the
        // text for each key, at first and after a change of language.
        captions_.emplace_back(caption, key);
        grid->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* holder = new QWidget(card);
        on_surface(holder);
        auto* holder_layout = new QHBoxLayout(holder);
        holder_layout->setContentsMargins(16, 4, 16, below);
        // The value was made as a child of the card and moves into the holder, which gives it the
        // same margins as its caption.
        value->setParent(holder);
        holder_layout->addWidget(value, 1, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(holder, row, 1);
    }
    grid->setColumnStretch(1, 1);

    // `activated` reports what the user picks, not changes made in code, so the refilling in
    // refresh_selectors does not lead back here.
    connect(qr_count_combo_, &QComboBox::activated, this, [this](int) {
        // The number is read out of the option's translated text, so a translation has to begin
        // with the figure; otherwise the default is taken.
        const std::optional<int> count = leading_number(qr_count_combo_->currentText());
        const int before = qr_count();
        playback_->set_qr_count(count.value_or(DEFAULT_QR_COUNT));
        // Compares what the controller holds before and after. Picking the option in force again
        // does not write the settings.
        if (qr_count() != before) remember_layout();
        // The codes per frame change the length of the cycle, and with it the widest texts of the
        // strip. The widths are set before update_labels fills in the texts.
        fit_strip_labels();
        update_labels();
        refresh_selectors();
    });
    // The same steps as for the codes per frame. The speed changes how long a cycle lasts, so the
    // room for the time left is measured again too.
    connect(speed_combo_, &QComboBox::activated, this, [this](int) {
        const std::optional<int> speed = leading_number(speed_combo_->currentText());
        const int before = fps();
        playback_->set_fps(speed.value_or(DEFAULT_FPS));
        if (fps() != before) remember_layout();
        fit_strip_labels();
        update_labels();
        refresh_selectors();
    });
    return card;
}

// ---- texts -----------------------------------------------------------------

const char* step_key(CycleStep step)
{
    // Without a default branch, a compiler can warn when a step is added to the enum and has no
    // text here.
    switch (step) {
    case CycleStep::Start:
        return "transfer.stepStart";
    case CycleStep::Open:
        return "transfer.stepOpen";
    case CycleStep::Primary:
        return "transfer.stepPrimary";
    case CycleStep::Burst:
        return "transfer.stepBurst";
    case CycleStep::Reverse:
        return "transfer.stepReverse";
    case CycleStep::EndPrimary:
        return "transfer.stepEndPrimary";
    case CycleStep::Repair:
        return "transfer.stepRepair";
    case CycleStep::Tail:
        return "transfer.stepTail";
    case CycleStep::End:
        return "transfer.stepEnd";
    }
    // Reached by a value outside the nine named steps, and needed so that the function returns
    // something on every path.
    return "transfer.stepPrimary";
}

void TransferWindow::refresh_texts()
{
    auto& i18n = get_i18n();
    header_->refresh_texts();
    id_meta_->setText(i18n.tq("transfer.idProtocol", {{"id", transfer_.short_id}}));
    fs_restart_btn_->setText(i18n.tq("transfer.restart"));
    fs_cancel_btn_->setText(i18n.tq("transfer.cancel"));
    qr_title_label_->setText(i18n.tq("transfer.previewTitle"));
    idle_hint_->setText(i18n.tq("transfer.pressStart"));
    receiver_card_->refresh_texts();
    idle_preview_->refresh_texts();
    details_title_->setText(i18n.tq("transfer.details"));
    for (const auto& [label, key] : captions_) label->setText(i18n.tq(key));
    start_btn_->setText(i18n.tq("transfer.start"));
    cancel_btn_->setText(i18n.tq("transfer.cancel"));
    // The keys as the desktop names them, in its language.
    const auto key_name = [](Qt::Key key) { return QKeySequence(key).toString(QKeySequence::NativeText); };
    start_btn_->setToolTip(i18n.tq("transfer.startTip", {{"key", key_name(FROM_START_KEY)}}));
    fs_restart_btn_->setToolTip(i18n.tq("transfer.restartTip", {{"key", key_name(FROM_START_KEY)}}));
    fs_cancel_btn_->setToolTip(i18n.tq("transfer.stopTip", {{"key", key_name(Qt::Key_Escape)}}));
    // The selectors, the strip's widths and the labels come last and in this order: the widths are
    // measured with the new language's texts before update_labels writes them.
    refresh_selectors();
    fit_strip_labels();
    update_labels();
}

void TransferWindow::refresh_selectors()
{
    auto& i18n = get_i18n();
    const auto fill = [](QComboBox* combo, const QStringList& options, const QString& shown) {
        // Clearing and refilling changes the current index several times; with the signals
        // blocked, nobody hears of these passing values.
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(options);
        // Looks for the exact text. If the value in force is not among the options, indexOf gives
        // -1 and none is selected.
        combo->setCurrentIndex(static_cast<int>(options.indexOf(shown)));
    };
    QStringList counts;
    for (const int count : QR_COUNT_OPTIONS) counts << qr_count_option(count);
    // The current option is made by the same function as the list, remark included, so the search
    // by text finds it.
    fill(qr_count_combo_, counts, qr_count_option(qr_count()));
    // The closed box is narrow; the hint below it says what the remark would.
    qr_count_combo_->set_shown_text(i18n.tq("transfer.qrCountValue", {{"count", qr_count()}}));
    // A speed faster than the screen holds evenly says what it is there.
    const double hz = playback_->refresh_rate();
    // The plain text is used where the screen gives the speed enough refreshes per frame, or holds
    // it within 0.05. Otherwise the option also names the speed really held.
    const auto speed_option = [&](int fps) {
        const double held = held_fps(fps, hz);
        // Slower ones are held as near as whole refreshes allow (8 as 7.5
        // at 60 Hz), which no camera minds.
        if (fps * MIN_HELD_REFRESHES <= hz || std::abs(held - fps) < 0.05) {
            return i18n.tq("transfer.fps", {{"fps", fps}});
        }
        // The held speed gets a decimal when it needs one: 7.5 is written "7.5", and 20.0 is
        // written "20".
        return i18n.tq("transfer.fpsHeld", {{"fps", fps}, {"held", QString::number(held, 'f', held == std::round(held) ? 0 : 1)}});
    };
    QStringList speeds;
    for (const int fps : FPS_OPTIONS) speeds << speed_option(fps);
    // Built from the same function as the list, so the current speed is found even when its option
    // carries the remark about the held speed.
    fill(speed_combo_, speeds, speed_option(fps()));
    speed_combo_->set_shown_text(i18n.tq("transfer.fps", {{"fps", fps()}}));
}

// The position within the cycle in force: the count never passes its total,
// whichever codes per frame are chosen.
QString TransferWindow::frame_count_text(long current) const
{
    return get_i18n().tq("transfer.frameCount",
                         {{"current", static_cast<long long>(current)},
                          {"total", static_cast<long long>(sequence().length())}});
}

QString TransferWindow::time_left_text(std::int64_t ms) const
{
    // Rounds up, so 1 ms left still counts as a second and 61000 ms are 61 seconds. A negative
    // rest becomes 0.
    const std::int64_t seconds = std::max<std::int64_t>(0, (ms + 999) / 1000);
    // The hours appear when there are some: 3725 seconds read 1:02:05, and 125 seconds read 2:05.
    // The first figure has no leading zero; the others have two digits.
    const QString clock = seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                                .arg(seconds / 3600)
                                                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                                .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                          : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return get_i18n().tq("transfer.timeLeft", {{"time", clock.toStdString()}});
}

// The strip's labels take the width of their widest text for this cycle, so
// the bar between them keeps its place as positions go by.
void TransferWindow::fit_strip_labels()
{
    // Has to run again whenever the language, the codes per frame or the speed changes, since the
    // three decide the texts measured here. Callers run it before update_labels.
    auto& i18n = get_i18n();
    const long length = sequence().length();
    const auto widest = [](const QLabel* label, std::initializer_list<QString> texts) {
        // Measured through the style sheet's font, as the label draws it.
        const QFontMetrics metrics(label->font());
        int width = 0;
        for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
        const QMargins m = label->contentsMargins();
        // The label's margins belong to its minimum width, so they are added to the text, with 2
        // pixels to spare.
        return width + m.left() + m.right() + 2;
    };
    // The last position gives the counter its longest figures. The three named positions are
    // measured too, as their words may be wider in some languages.
    fs_count_->setMinimumWidth(widest(fs_count_, {i18n.tq("transfer.startLabel"), i18n.tq("transfer.endPrimaryLabel"),
                                                  i18n.tq("transfer.endLabel"), frame_count_text(length)}));
    fs_percent_->setMinimumWidth(widest(fs_percent_, {QStringLiteral("100%")}));
    // Room for three digits: a cycle lasts a minute or more.
    fs_cycle_->setMinimumWidth(widest(fs_cycle_, {i18n.tq("transfer.cycleCount", {{"cycle", 888}})}));
    // The time of a whole cycle is the most that can be left, so it has the most digits to make
    // room for.
    fs_time_left_->setMinimumWidth(widest(fs_time_left_, {time_left_text(sequence().estimate_cycle_ms(fps(), playback_->refresh_rate()))}));
}

QString TransferWindow::eta_text() const
{
    auto& i18n = get_i18n();
    const EtaParts eta = format_eta(sequence().estimate_cycle_ms(fps(), playback_->refresh_rate()));
    // The largest unit that is not zero chooses the wording. With hours the seconds are left out,
    // and below a minute the seconds stand alone.
    if (eta.hours != 0) {
        return i18n.tq("transfer.etaHours", {{"hours", static_cast<long long>(eta.hours)}, {"minutes", eta.minutes}});
    }
    if (eta.minutes != 0) return i18n.tq("transfer.etaMinutes", {{"minutes", eta.minutes}, {"seconds", eta.seconds}});
    return i18n.tq("transfer.etaSeconds", {{"seconds", eta.seconds}});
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
    // The border comes from the style sheet. The constructor measures before the card has been
    // shown, so the style is applied here; otherwise the border could be missing from the figures.
    qr_card_->ensurePolished();
    // The contents leave out the border, so the difference is both sides together: a border of 1
    // pixel gives 2 by 2.
    const QSize border = qr_card_->size() - qr_card_->contentsRect().size();
    const QMargins around = qr_area_->parentWidget()->layout()->contentsMargins();
    // Taken from the size hint because the row is hidden while idle. Its height counts even though
    // the countdown hides it, as its room is kept then.
    const int strip = fs_bar_->parentWidget()->sizeHint().height();
    const QMargins pane = FULLSCREEN_PANE_MARGINS;
    // With a screen of 1920 by 1080 and a strip row 50 high, this is 1920 - 32 - 2 - 24 = 1862 by
    // 1080 - 50 - 20 - 2 - 12 = 996. The title row is not subtracted, because full screen hides
    // it.
    return {screen_size.width() - pane.left() - pane.right() - border.width() - around.left() - around.right(),
            screen_size.height() - strip - pane.top() - pane.bottom() - border.height() - around.top() -
                around.bottom()};
}

// Measured for the full-screen area whatever the window's present size, so the advice given while
// idle holds for the codes as they will be played.
double TransferWindow::module_pixels(int qr_count) const
{
    return pixels_per_module(fullscreen_area(), qr_count, shard_modules_);
}

// The selector's option, marked when its codes are too small for most phones.
QString TransferWindow::qr_count_option(int qr_count) const
{
    auto& i18n = get_i18n();
    const QString option = i18n.tq("transfer.qrCountValue", {{"count", qr_count}});
    // A size right at the limit still gets the plain text.
    if (module_pixels(qr_count) >= TOO_SMALL_MODULE_PIXELS) return option;
    return i18n.tq("transfer.qrCountSmall", {{"option", option}});
}

void TransferWindow::update_module_advice()
{
    auto& i18n = get_i18n();
    // Kept unrounded for the comparisons below. For display, 3.97 becomes 3.9 and not 4.0; the
    // tiny 1e-9 keeps a 4.0 that the arithmetic left a hair short from dropping to 3.9.
    const double pixels = module_pixels(qr_count());
    // Truncated to a tenth, so a figure shown as 4.0 never comes with the hint.
    const double shown = std::floor(pixels * 10.0 + 1e-9) / 10.0;
    // Follows the language chosen in the program, not the system's, so the decimal sign fits the
    // text around it.
    const QLocale locale(qstr(i18n.locale()));
    module_label_->setText(i18n.tq("transfer.moduleSizeValue", {{"value", locale.toString(shown, 'f', 1)}}));
    if (pixels >= SMALL_MODULE_PIXELS) {
        small_hint_->hide();
        return;
    }
    QString hint = i18n.tq("transfer.smallCodes");
    // The largest layout with fewer codes whose modules are not small, if any.
    for (auto fewer = QR_COUNT_OPTIONS.rbegin(); fewer != QR_COUNT_OPTIONS.rend(); ++fewer) {
        // The walk goes backwards and stops at the first layout that fits, so it counts on
        // QR_COUNT_OPTIONS being in rising order.
        if (*fewer >= qr_count() || module_pixels(*fewer) < SMALL_MODULE_PIXELS) continue;
        // The layout's name is not split over two lines ("2 / per frame").
        const QString layout =
            i18n.tq("transfer.qrCountValue", {{"count", *fewer}}).replace(QLatin1Char(' '), QChar::Nbsp);
        hint += QLatin1Char(' ') + i18n.tq("transfer.smallCodesSafer", {{"layout", layout}});
        break;
    }
    // Where no smaller layout reaches the size either, the hint is shown without a suggestion.
    small_hint_->setText(hint);
    small_hint_->show();
}

void TransferWindow::remember_layout()
{
    const SettingsFile settings(get_i18n().settings_path());
    // The controller already has the new layout, so a failed save costs the memory of the choice
    // and not the choice. The exception therefore ends here.
    try {
        save_playback_layout(settings, {qr_count(), fps()});
    } catch (const std::exception& error) {
        log_failure(lc(), QtWarningMsg,
                    QStringLiteral("No se pudo guardar la disposición elegida en %1").arg(qstr(settings.path())),
                    error);
        // The log gets an entry for each failure, but the user is told once.
        if (save_notice_given()) return;
        // Set before the warning opens, so another failure while it is open does not open a second
        // one.
        save_notice_given() = true;
        auto& i18n = get_i18n();
        show_warning(window(), i18n.tq("transfer.layoutNotSavedTitle"),
                     i18n.tq("transfer.layoutNotSavedBody", {{"details", error.what()}}));
    }
}

void TransferWindow::update_labels()
{
    // Runs after each picture shown, so it follows the playback position by position. The rate
    // below is the held speed times the codes per frame, rounded: 8 at 60 Hz is held as 7.5, which
    // with 4 codes makes 30 per second.
    auto& i18n = get_i18n();
    // What the screen shows: a speed it cannot hold evenly is slower there.
    const int rate = static_cast<int>(std::lround(held_fps(fps(), playback_->refresh_rate()) * qr_count()));
    const PlaybackState now = state();
    qr_title_label_->setText(i18n.tq("transfer.previewTitle"));
    eta_label_->setText(eta_text());
    qps_label_->setText(i18n.tq("transfer.qpsValue", {{"value", rate}}));

    const PlaybackSequence& cycle = sequence();
    // During the countdown there is no position yet, so the strip is emptied as in idle and the
    // status line written. What differs is that Start is disabled.
    if (now == PlaybackState::Idle || now == PlaybackState::CountingDown) {
        fs_count_->clear();
        fs_progress_->set(0, {}, QColor(ACCENT));
        fs_percent_->setText(QStringLiteral("0%"));
        fs_cycle_->clear();
        fs_time_left_->clear();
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
        // The rest reads a position of the cycle, which makes sense when playing or halted.
        return;
    }

    const long at = index();
    QString position;
    // The three frames with a label of their own show its name; a grid of codes shows its number.
    switch (cycle.kind_at(at)) {
    case PositionKind::Start:
        position = i18n.tq("transfer.startLabel");
        break;
    case PositionKind::EndPrimary:
        position = i18n.tq("transfer.endPrimaryLabel");
        break;
    case PositionKind::End:
        position = i18n.tq("transfer.endLabel");
        break;
    case PositionKind::Grid:
        // Positions count from 0, so the first is shown as 1 and the last as the total.
        position = frame_count_text(at + 1);
        break;
    }
    fs_count_->setText(position);
    const std::int64_t cycle_ms = cycle.estimate_cycle_ms(fps(), playback_->refresh_rate());
    const std::int64_t elapsed_ms = cycle.elapsed_ms_before(at, fps(), playback_->refresh_rate());
    // The rest of the cycle is its whole time less what came before this position. With 20000 ms
    // gone of 80000, the label reads 1:00 and the share below is 20000 * 100 / 80000 = 25. A cycle
    // of no length gives a share of 0 instead of a division by zero.
    fs_time_left_->setText(time_left_text(cycle_ms - elapsed_ms));

    // The bar and the figure beside it tell how far the cycle is, in time
    // as the time left does; the bar names the step. Red is for a failure.
    const int share = cycle_ms > 0 ? static_cast<int>(elapsed_ms * 100 / cycle_ms) : 0;
    // A halt keeps the share it had reached; the colour and the name of the step are what change.
    if (now == PlaybackState::Halted) {
        fs_progress_->set(share, i18n.tq("transfer.stepHalted"), QColor(DANGER));
    } else {
        fs_progress_->set(share, i18n.tq(step_key(cycle.step_at(at).first)), QColor(ACCENT));
    }
    fs_percent_->setText(QStringLiteral("%1%").arg(share));
    const int pass = playback_->cycle();
    // Blank during the first pass; the count appears from the second on.
    fs_cycle_->setText(pass > 1 ? i18n.tq("transfer.cycleCount", {{"cycle", pass}}) : QString());
    start_btn_->setEnabled(false);
}

// ---- playback ----------------------------------------------------------------

PlaybackController::Hooks TransferWindow::playback_hooks()
{
    PlaybackController::Hooks hooks;
    // Read at each call, so the controller composes for the size the area has at that moment.
    hooks.area = [this] { return qr_area_ ? qr_area_->size() : QSize(); };
    hooks.changed = [this](PlaybackState from, PlaybackEvent event) { on_playback_changed(from, event); };
    hooks.show = [this](const QImage& picture) {
        // show_picture has painted by the time it returns, so the codes do not wait for the texts
        // to be worked out.
        qr_area_->show_picture(picture);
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
    // Goes by the state now in force. `from` and `event` are needed where the way into it matters.
    switch (state()) {
    case PlaybackState::CountingDown:
        // A tick stays within the state and brings a new number alone. Without this return, each
        // tick would block the display again and restart the intro video.
        if (event == PlaybackEvent::CountdownTick) {
            show_countdown();
            return;
        }
        // A cycle can last minutes: the display must not dim or sleep meanwhile.
        display_->block(QStringLiteral("Showing QR codes to a camera"));
        // A countdown can also begin in full screen. Entering again would overwrite the saved
        // geometry with that of the full screen.
        if (!fullscreen_) enter_fullscreen();
        start_intro_video();
        return;
    case PlaybackState::Playing:
        // The views are exchanged on the way out of the countdown; an arrival from another state
        // leaves them as they are.
        if (from != PlaybackState::CountingDown) return;
        hide_countdown();
        // The row's room was kept while it was hidden, so showing it does not resize the QR area.
        fs_bar_->parentWidget()->show();
        show_codes();
        return;
    case PlaybackState::Halted:
        // Turns the bar red and names the halt without waiting for another picture.
        update_labels();
        return;
    case PlaybackState::Idle:
        return;  // leaving full screen does the rest
    }
}

bool TransferWindow::prepare_images()
{
    try {
        // Called shortly after opening and again by on_start. A QrGenerationError becomes a
        // message and false, while other exceptions go on to the caller.
        playback_->prepare_control_images();
    } catch (const QrGenerationError& error) {
        show_error(this, get_i18n().tq("transfer.qrError"), qstr(error.what()));
        return false;
    }
    return true;
}

void TransferWindow::on_start()
{
    // Start does nothing outside Idle; a countdown or a playback under way is left alone.
    if (state() != PlaybackState::Idle) return;
    // Without the control images there is nothing to play, so the screen closes. on_exit_ comes
    // after shutdown, and no member is used after it, because the callback may remove the screen.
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
    // During the playback's own full screen, F11 leaves it and thereby stops the playback.
    if (fullscreen_) {
        exit_fullscreen();
        return;
    }
    // The user's own full screen is kept apart from fullscreen_, which belongs to the playback. It
    // hides no rows, and leave_fullscreen_state reads it to decide whether the window stays in
    // full screen afterwards.
    idle_fullscreen_ = !idle_fullscreen_;
    QWidget* top = window();
    // Changes the one bit and leaves the others, such as maximised, as they are.
    top->setWindowState(idle_fullscreen_ ? top->windowState() | Qt::WindowFullScreen
                                         : top->windowState() & ~Qt::WindowFullScreen);
}

bool TransferWindow::may_close()
{
    const PlaybackState now = state();
    // A halted playback closes without a question, as an idle one does, because no codes are going
    // by.
    if (now != PlaybackState::CountingDown && now != PlaybackState::Playing) return true;
    auto& i18n = get_i18n();
    return ask_yes_no(window(), i18n.tq("transfer.closeTitle"), i18n.tq("transfer.closeBody"));
}

void TransferWindow::cancel()
{
    // The first cancel goes back to the idle view. One given there ends the screen and tells the
    // owner through on_exit_.
    if (fullscreen_ || state() != PlaybackState::Idle) {
        exit_fullscreen();
        return;
    }
    shutdown();
    if (on_exit_) on_exit_();
}

void TransferWindow::on_qr_resize()
{
    // The area gets its first sizes while the screen is being built, before the controller exists.
    if (!playback_) return;
    // During the countdown the number and the video have to fit the new size; outside it the
    // controller handles the change.
    if (state() == PlaybackState::CountingDown) {
        show_countdown();
        return;
    }
    playback_->area_resized();
}

// ---- views of the QR area ----------------------------------------------------

void TransferWindow::show_idle()
{
    // Comes first, so that no later tick of the video puts a picture behind the idle view.
    stop_intro_video();
    countdown_label_->hide();
    // The last codes would otherwise stay in memory and be painted wherever the idle view leaves
    // the area uncovered.
    qr_area_->clear_picture();
    qr_area_->set_background(QColor(SURFACE));
    idle_host_->show();
    // The countdown label was created later and would lie above; raising settles the order between
    // the two.
    idle_host_->raise();
}

void TransferWindow::show_codes()
{
    // Unlike show_idle, this does not clear the picture: the last one stays on the area until the
    // next is shown, with no empty moment between.
    stop_intro_video();
    idle_host_->hide();
    countdown_label_->hide();
    qr_area_->set_background(QColor(SURFACE));
}

void TransferWindow::start_intro_video()
{
    idle_host_->hide();
    fs_bar_->parentWidget()->hide();
    // Also resets has_picture, so show_countdown puts the plain number on the black ground until
    // the video delivers.
    qr_area_->clear_picture();
    qr_area_->set_background(QColor("#000000"));
    // Made for the first countdown and used again for later ones.
    if (!countdown_player_) countdown_player_ = std::make_unique<CountdownPlayer>(intro_video_path());
    // Comes after the player exists, so this first call already gives it the number and the size.
    show_countdown();
    intro_timer_->start(INTRO_POLL_MS, [this] { tick_intro_video(); });
}

void TransferWindow::show_countdown()
{
    // Called at the beginning, at each tick and after a resize in the countdown, so it sets
    // everything that depends on the number or the size.
    const int number = countdown().value_or(0);
    // The plain number shows at once, until the first picture of the video
    // is composed.
    countdown_label_->setText(QString::number(number));
    // Once a picture of the video is up, the label stays hidden over the following numbers.
    if (!qr_area_->has_picture()) {
        countdown_label_->show();
        countdown_label_->raise();
    }
    // The player composes for the size it is told here, which is why a resize has to come through
    // this function too.
    if (countdown_player_) countdown_player_->show(number, qr_area_->size());
}

void TransferWindow::hide_countdown()
{
    // Stopped before the label and the ground change, so no tick comes in between with another
    // picture.
    stop_intro_video();
    countdown_label_->hide();
    qr_area_->set_background(QColor(SURFACE));
}

void TransferWindow::hide_pointer()
{
    qr_area_->setCursor(Qt::BlankCursor);
}

void TransferWindow::on_pointer_moved()
{
    // Outside the playback's full screen the pointer stays as it is and no timer runs.
    if (!fullscreen_) return;
    qr_area_->unsetCursor();
    // A new move starts the wait over, so the pointer goes once it has rested for 2 seconds.
    pointer_timer_->start(POINTER_HIDE_MS, [this] { hide_pointer(); });
}

void TransferWindow::stop_intro_video()
{
    // Called from several places, among them the constructor's show_idle, when no player has been
    // made yet; hence the checks.
    if (intro_timer_) intro_timer_->stop();
    if (countdown_player_) countdown_player_->stop();
}

// The UI thread only takes a finished picture and paints it.
void TransferWindow::tick_intro_video()
{
    // Returning here without starting the timer again ends the chain once the countdown is over.
    if (!countdown() || !countdown_player_) return;
    // No new picture is the usual case for a poll, since it looks more often than the video
    // changes. What is on the area then stays.
    if (std::optional<QImage> picture = countdown_player_->take()) {
        // The plain number gives way when the first picture of the video is there, not before.
        countdown_label_->hide();
        qr_area_->show_picture(*picture);
    }
    // Set again after the painting, so slow painting delays the next look and polls do not pile
    // up.
    intro_timer_->start(INTRO_POLL_MS, [this] { tick_intro_video(); });
}

// ---- idle preview ------------------------------------------------------------

void TransferWindow::request_idle_preview()
{
    const fs::path path = transfer_.resolved_preview_path();
    std::error_code ec;
    // The form with an error code does not throw. If the size cannot be read, the item is given 0.
    const auto size = fs::file_size(path, ec);
    const FileItem item = FileItem::from_entry(FileEntry{path, transfer_.metadata.original_filename, ec ? 0 : static_cast<std::int64_t>(size)});
    // A file that cannot be found gets its result here, and the preview service is not asked.
    if (!fs::exists(path, ec)) {
        PreviewResult missing;
        missing.path = path;
        missing.kind = PreviewKind::Unsupported;
        missing.message = UNAVAILABLE;
        idle_preview_->show_result(item, missing);
        return;
    }
    // Starts with page 0, the first, at the standard zoom; the panel's own requests bring other
    // values.
    request_preview(item, 0, DEFAULT_ZOOM);
}

void TransferWindow::request_preview(const FileItem& item, int page, double zoom)
{
    // The namespace has to be named: inside the class, the member of the same name hides the free
    // function, and the call would not find it.
    tarnfold::request_preview(*idle_preview_, app_.preview_service, item, page, zoom);
}

// ---- full screen -------------------------------------------------------------

void TransferWindow::enter_fullscreen()
{
    // Set at once, without waiting for the window to change, because the check below and the
    // pointer handler read it.
    fullscreen_ = true;
    if (escape_) escape_->setEnabled(true);
    QWidget* top = window();
    // Taken before the request, while it is still the normal geometry. It is put back only if the
    // window had to be enlarged by hand.
    normal_geometry_ = top->geometry();
    top->setWindowState(top->windowState() | Qt::WindowFullScreen);
    // Without a window manager (a bare X server, a kiosk) nobody acts on the
    // request: the window then covers its screen by itself.
    fullscreen_check_->start(FULLSCREEN_CHECK_MS, [this] {
        QWidget* top = window();
        // The playback may have ended during the 150 ms, and the window then has to stay as it is.
        if (!fullscreen_ || !top->screen()) return;
        const QRect screen = top->screen()->geometry();
        // Already covering the screen: the request was carried out.
        if (top->frameGeometry() == screen) return;
        // Tells leave_fullscreen_state that it has to put the old geometry back itself.
        forced_geometry_ = true;
        top->setGeometry(screen);
    });
    // Hides the boxes around the widgets, so their margins go too and leave the height to the
    // codes.
    header_->parentWidget()->hide();
    file_card_->parentWidget()->hide();
    controls_->parentWidget()->hide();
    footer_->parentWidget()->hide();
    meta_->hide();
    // The strip's row is kept while the countdown hides it, so the QR area
    // has the same size before and after: the first positions, composed
    // during the countdown, are ready when playback begins.
    keep_strip_row(true);
    pane_holder_->layout()->setContentsMargins(FULLSCREEN_PANE_MARGINS);
    qr_title_row_->hide();
    // The pointer is hidden from the beginning, without waiting for it to rest first.
    hide_pointer();
}

void TransferWindow::exit_fullscreen()
{
    // Stopped before the views are restored: update_labels below reads the state, and would
    // otherwise show a position and leave Start disabled.
    playback_->stop();
    display_->release();
    leave_fullscreen_state();
    pointer_timer_->stop();
    qr_area_->unsetCursor();
    // Lets the hidden row give up its height again, which the idle screen needs for its cards.
    keep_strip_row(false);
    fs_bar_->parentWidget()->hide();
    hide_countdown();
    qr_title_row_->show();
    // Asks the widget itself, not whether it is visible on screen, so a window that is minimised
    // does not confuse it.
    if (meta_->isHidden()) {
        meta_->show();
        sash_placed_ = false;  // placed again at the next size event
    }
    // The same margins as in build; the two places have to agree.
    pane_holder_->layout()->setContentsMargins(28, 0, 28, 0);
    header_->parentWidget()->show();
    file_card_->parentWidget()->show();
    controls_->parentWidget()->show();
    footer_->parentWidget()->show();
    show_idle();
    update_labels();
    // Comes when the side column is shown again, since place_sash returns at once while it is
    // hidden. If the splitter has not its final width yet, its next resize corrects the division.
    place_sash();
}

void TransferWindow::keep_strip_row(bool keep)
{
    QWidget* row = fs_bar_->parentWidget();
    QSizePolicy policy = row->sizePolicy();
    // With this set, the layout keeps the row's height free while it is hidden. A policy is a
    // copy, so it has to be handed back to the row.
    policy.setRetainSizeWhenHidden(keep);
    row->setSizePolicy(policy);
}

void TransferWindow::leave_fullscreen_state()
{
    fullscreen_ = false;
    if (escape_) escape_->setEnabled(false);
    // A check still pending would find nothing to do, but is ended along with the state it belongs
    // to.
    fullscreen_check_->stop();
    QWidget* top = window();
    // If the user had put the window in full screen while idle, it stays there after the playback.
    if (!idle_fullscreen_) top->setWindowState(top->windowState() & ~Qt::WindowFullScreen);
    // Set when the window was enlarged by hand. No window manager restores the size in that case,
    // so the saved one is put back here.
    if (forced_geometry_) {
        forced_geometry_ = false;
        top->setGeometry(normal_geometry_);
    }
}

void TransferWindow::place_sash()
{
    // Once the sash has been placed, later moves by the user are respected; full screen clears the
    // flag when it brings the column back.
    if (sash_placed_ || meta_->isHidden()) return;
    const int width = pane_->width();
    if (width < SASH_MIN_WIDTH) return;
    // At 1200 pixels with a 4-pixel handle, the sides get 900 and 1200 - 900 - 4 = 296.
    const int left = static_cast<int>(width * SASH_SHARE);
    pane_->setSizes({left, std::max(0, width - left - pane_->handleWidth())});
    // The splitter may adjust the sizes to its children's minimums. If the left side did not come
    // out as asked, the flag stays clear and the next resize tries again.
    if (pane_->sizes().value(0) == left) sash_placed_ = true;
}

bool TransferWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pane_ && event->type() == QEvent::Resize) place_sash();
    // The event is watched, not consumed: the splitter still gets its resize.
    return QWidget::eventFilter(watched, event);
}

void TransferWindow::shutdown()
{
    if (shut_down_) return;
    // Set before the rest, so a call that comes back here while the work is going on returns at
    // once.
    shut_down_ = true;
    stop_intro_video();
    // Ended while the widgets that its hooks use still exist.
    playback_->shutdown();
    start_timer_->stop();
    display_->release();
    pointer_timer_->stop();
    // The app forgets the close question itself when the screen goes; here
    // the app may already be half destroyed.
    delete escape_.data();
    // The shortcuts belong to the window and would stay active after this screen. Their QPointers
    // turn null, which is why leave_fullscreen_state checks escape_ before using it.
    delete from_start_key_.data();
    delete fullscreen_key_.data();
    // Cleared before the call below, so the window leaves full screen even where the user had
    // chosen it while idle.
    idle_fullscreen_ = false;
    if (fullscreen_) leave_fullscreen_state();
    fullscreen_check_->stop();
}

}  // namespace tarnfold

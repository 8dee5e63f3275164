// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/qr_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/playback/countdown_player.h"
#include "tarnfold/playback/one_shot_timer.h"
#include "tarnfold/preview/preview_service.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/preview_panel.h"
#include "tarnfold/ui/receiver_card.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/transfer/card_style.h"
#include "tarnfold/ui/transfer/qr_area.h"
#include "tarnfold/ui/wrapping_label.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// How often the countdown looks for a new picture of the intro video: about
// twice per frame of a 30 fps video.
constexpr int INTRO_POLL_MS = 15;
// The hint about small codes: a dark amber, legible on the card's white.
constexpr const char* HINT_TEXT = "#8A5300";

}  // namespace

// Builds the title row and the QR area, then lays the idle view and the countdown label over that
// area as its children, each filling it. The show and hide methods below switch between them by
// visibility alone. The title and the hint to press Start stay empty until refresh_texts() runs.
QrCard::QrCard(QWidget* parent, TarnfoldApp& app, const Transfer& transfer, const QString& receiver_url,
               std::function<std::optional<int>()> countdown, std::function<void()> on_area_resized,
               std::function<void()> on_pointer_moved)
    : QFrame(parent),
      app_(app),
      transfer_(transfer),
      countdown_(std::move(countdown)),
      intro_timer_(OneShotTimer::create(this))
{
    const QString family = app_.font_family;
    style_card(this, "qrCard");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_row_ = new QWidget(this);
    title_row_->setObjectName(QStringLiteral("qrTitleRow"));
    on_surface(title_row_);
    auto* title_row = new QHBoxLayout(title_row_);
    title_row->setContentsMargins(16, 14, 16, 8);
    title_row->setSpacing(8);
    auto* mark = new QLabel(title_row_);
    mark->setPixmap(QPixmap::fromImage(qr_mark_photo(18)));
    title_row->addWidget(mark);
    title_label_ = make_label(title_row_, "qrTitle", family, 15, true, TEXT);
    title_row->addWidget(title_label_);
    title_row->addStretch(1);
    column->addWidget(title_row_);

    area_ = new QrArea(this, std::move(on_area_resized), std::move(on_pointer_moved));
    auto* area_box = new QWidget(this);
    on_surface(area_box);
    auto* area_layout = new QVBoxLayout(area_box);
    area_layout->setContentsMargins(12, 0, 12, 12);
    area_layout->addWidget(area_);
    column->addWidget(area_box, 1);

    // The idle view: the file to send and the hint to press Start, and
    // beside them the way to the receiver, which full screen never shows.
    idle_host_ = new QWidget(area_);
    idle_host_->setObjectName(QStringLiteral("idleHost"));
    on_surface(idle_host_);
    auto* idle_row = new QHBoxLayout(idle_host_);
    idle_row->setContentsMargins(0, 0, 0, 0);
    idle_row->setSpacing(16);
    auto* file_column = new QWidget(idle_host_);
    on_surface(file_column);
    // The file's column takes the spare width; the receiver's card beside it has no stretch and
    // stays centred in height.
    idle_row->addWidget(file_column, 1);
    receiver_card_ = new ReceiverCard(idle_host_, family, app_.qr_service, receiver_url);
    idle_row->addWidget(receiver_card_, 0, Qt::AlignVCenter);
    auto* idle = new QVBoxLayout(file_column);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(0);
    // The panel asks through this callback for a page and a zoom, and it goes the same way as the
    // first request from request_idle_preview().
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
    area_->fill_with(idle_host_);

    // Created after the idle view and so stacked above it; hidden until show_countdown() needs it.
    countdown_label_ = make_label(area_, "countdownLabel", family, 160, true, "#FFFFFF", "#000000");
    countdown_label_->setAlignment(Qt::AlignCenter);
    area_->fill_with(countdown_label_);
    countdown_label_->hide();
}

QrCard::~QrCard() = default;

// Starts from the whole room and takes off what surrounds the area, without the title row, which
// full screen hides. With a border of 1 px on each side and the margins set in the constructor, a
// room of 1000 by 800 leaves 974 by 786.
QSize QrCard::area_size_for(QSize room) const
{
    // The border may come from the style sheet, and contentsRect() counts it only once the style
    // is applied.
    ensurePolished();
    const QSize border = size() - contentsRect().size();
    // Read from the layout of the box around the area, so the result follows the margins in force
    // and not those set at construction.
    const QMargins around = area_->parentWidget()->layout()->contentsMargins();
    return {room.width() - border.width() - around.left() - around.right(),
            room.height() - border.height() - around.top() - around.bottom()};
}

void QrCard::set_title_shown(bool shown)
{
    title_row_->setVisible(shown);
}

// The hint about small codes is not among these: its text comes from the caller, who passes it
// again through set_small_hint().
void QrCard::refresh_texts()
{
    auto& i18n = get_i18n();
    title_label_->setText(i18n.tq("transfer.previewTitle"));
    idle_hint_->setText(i18n.tq("transfer.pressStart"));
    receiver_card_->refresh_texts();
    idle_preview_->refresh_texts();
}

void QrCard::set_small_hint(const QString& hint)
{
    if (hint.isEmpty()) {
        small_hint_->hide();
        return;
    }
    small_hint_->setText(hint);
    small_hint_->show();
}

// Stops the video first, so that no later tick paints a picture into the idle view. Clearing the
// picture also makes has_picture() false, which the next countdown relies on to show its plain
// number.
void QrCard::show_idle()
{
    stop_intro_video();
    countdown_label_->hide();
    area_->clear_picture();
    area_->set_background(QColor(SURFACE));
    idle_host_->show();
    idle_host_->raise();
}

// Leaves the area's picture in place: the last one of the countdown stays on screen until
// show_picture() replaces it, with no blank frame in between.
void QrCard::show_codes()
{
    stop_intro_video();
    idle_host_->hide();
    countdown_label_->hide();
    area_->set_background(QColor(SURFACE));
}

// The old picture has to go before show_countdown() runs: with one still there the plain number
// would stay hidden, and the old picture would remain until the video's first.
void QrCard::start_intro_video()
{
    idle_host_->hide();
    area_->clear_picture();
    area_->set_background(QColor("#000000"));
    // Made at the first countdown and kept for later ones; stop_intro_video() stops the player but
    // does not destroy it.
    if (!countdown_player_) countdown_player_ = std::make_unique<CountdownPlayer>(intro_video_path());
    show_countdown();
    intro_timer_->start(INTRO_POLL_MS, [this] { tick_intro_video(); });
}

// Called at the start and again for a new number. It shows the number the callback gives, or 0
// when there is none, and passes it to the player with the area's present size, so a resize is
// picked up here as well.
void QrCard::show_countdown()
{
    const int number = countdown_().value_or(0);
    // The plain number shows at once, until the first picture of the video
    // is composed.
    countdown_label_->setText(QString::number(number));
    // Once a picture of the video is there, the label's text still changes but the label stays
    // hidden beneath no longer needed digits of its own.
    if (!area_->has_picture()) {
        countdown_label_->show();
        countdown_label_->raise();
    }
    if (countdown_player_) countdown_player_->show(number, area_->size());
}

// Unlike show_codes() it does not touch the idle view, and the last picture stays in the area.
void QrCard::hide_countdown()
{
    stop_intro_video();
    countdown_label_->hide();
    area_->set_background(QColor(SURFACE));
}

// Can be called at any time, also with no video running: the player is missing until the first
// countdown.
void QrCard::stop_intro_video()
{
    if (intro_timer_) intro_timer_->stop();
    if (countdown_player_) countdown_player_->stop();
}

// The UI thread only takes a finished picture and paints it.
void QrCard::tick_intro_video()
{
    // Returning without starting the timer again ends the polling once the countdown is over;
    // start_intro_video() is what starts it anew.
    if (!countdown_() || !countdown_player_) return;
    // With no new picture ready the last one stays on screen. The first one taken replaces the
    // plain number.
    if (std::optional<QImage> picture = countdown_player_->take()) {
        countdown_label_->hide();
        area_->show_picture(*picture);
    }
    // The timer fires once, so each tick sets up the next.
    intro_timer_->start(INTRO_POLL_MS, [this] { tick_intro_video(); });
}

// Shows the file's preview, or a result built here when the file is not there, in which case the
// preview service is not asked.
void QrCard::request_idle_preview()
{
    const fs::path path = transfer_.resolved_preview_path();
    std::error_code ec;
    // With an error code the call does not throw; a size that cannot be read counts as 0 in the
    // item.
    const auto size = fs::file_size(path, ec);
    const FileItem item = FileItem::from_entry(FileEntry{path, transfer_.metadata.original_filename, ec ? 0 : static_cast<std::int64_t>(size)});
    // This call overwrites `ec`, so the item, which reads the size's error, has to be built before
    // it. A path that cannot be checked counts as missing.
    if (!fs::exists(path, ec)) {
        PreviewResult missing;
        missing.path = path;
        missing.kind = PreviewKind::Unsupported;
        missing.message = UNAVAILABLE;
        idle_preview_->show_result(item, missing);
        return;
    }
    request_preview(item, 0, DEFAULT_ZOOM);
}

void QrCard::request_preview(const FileItem& item, int page, double zoom)
{
    // The namespace is spelled out because the member of the same name hides the free function.
    tarnfold::request_preview(*idle_preview_, app_.preview_service, item, page, zoom);
}

}  // namespace tarnfold

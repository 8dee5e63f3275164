// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/preview_panel.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <map>

#include "tarnfold/i18n.h"
#include "tarnfold/preview/preview_service.h"
#include "tarnfold/ui/file_info_panel.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/wrapping_label.h"
#include "tarnfold/utils/image_scale.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Shows one file at a time in a card whose body is one of four hosts: status message, picture
// canvas, text or table. show_loading and then show_result record the item and result and pick the
// view; refresh_texts replays that record. Pictures take a longer path: the source image is
// stored, a delayed redraw works out scale and pan, the scaler resizes the needed part, and
// place_picture hands it to the canvas. A generation number raised by each redraw lets outdated
// scaling results be dropped. The canvas sends mouse, wheel and key events back to the panel,
// which owns zoom and pan.
constexpr int TABLE_COLUMNS = 10;
constexpr int TABLE_MIN_COLUMN = 48;
constexpr int TABLE_MAX_COLUMN = 240;
constexpr int STATUS_WRAP = 420;
constexpr int FIRST_DRAW_DELAY_MS = 16;
// The two steps are inverses, 0.8 * 1.25 = 1, so zooming out and in again returns to the same
// scale unless a zoom limit was hit.
constexpr double ZOOM_OUT = 0.8;
constexpr double ZOOM_IN = 1.25;

// The service's fixed texts and the keys that show them.
const std::map<std::string, const char*, std::less<>>& preview_messages()
{
    // localize compares whole strings, so a key must equal the service's text exactly; a text that
    // differs by one character is shown untranslated.
    static const std::map<std::string, const char*, std::less<>> messages{
        {UNAVAILABLE, "preview.unavailable"},
        {SOFT_ERROR, "preview.softError"},
        {PASSWORD_PROTECTED, "preview.passwordProtected"},
        {EMPTY_DOCUMENT_TEXT, "preview.emptyDoc"},
        {EMPTY_SLIDE_TEXT, "preview.emptySlide"},
        {"(Archivo ZIP vacío)", "preview.emptyZip"},
    };
    return messages;
}

// Missing and empty text both give an empty string, which callers test to choose their own
// fallback. Text not in the map passes through unchanged. The lookup happens at display time, so a
// stored result can be shown again in another language.
QString localize(const std::optional<std::string>& text)
{
    if (!text || text->empty()) return {};
    const auto it = preview_messages().find(*text);
    return it == preview_messages().end() ? qstr(*text) : get_i18n().tq(it->second);
}

QString tr_key(const char* key)
{
    return get_i18n().tq(key);
}

// Rows as tall as those of the file table.
class SheetRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the height is replaced. The base width has to stay, because show_table measures the
        // columns by it.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 40};
    }
};

// The host starts hidden and becomes the view's parent; place() later swaps whole hosts, margins
// included. With an alignment the view keeps its preferred size, as the status label does; without
// one it fills the host.
QWidget* make_host(QWidget* parent, QWidget* view, int margin, Qt::Alignment alignment = {})
{
    auto* host = new QWidget(parent);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    view->setParent(host);
    layout->addWidget(view, 1, alignment);
    host->hide();
    return host;
}

}  // namespace

// The drawing surface: one picture centred at an offset, moved by dragging
// without being scaled again.
class PreviewCanvas : public QWidget {
public:
    explicit PreviewCanvas(PreviewPanel* panel) : QWidget(nullptr), panel_(panel)
    {
        setObjectName(QStringLiteral("canvas"));
        // Qt fills the widget with the palette's Window colour before paintEvent, so that handler
        // can return early and still leave a blank surface.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(SURFACE));
        setPalette(p);
        // Clicking the picture gives it the keyboard for zooming.
        setFocusPolicy(Qt::ClickFocus);
    }

    void clear_picture()
    {
        photo_ = QPixmap();
        update();
    }

    // Places the picture with its centre at `centre`; `page` is where the
    // whole page lies (the picture may be a part of it), framed when set.
    void set_picture(const QImage& image, QPointF centre, std::optional<QRectF> page = std::nullopt)
    {
        photo_ = QPixmap::fromImage(image);
        centre_ = centre;
        page_ = page;
        update();
    }

    void move_picture(QPointF delta)
    {
        centre_ += delta;
        // The page frame moves with the picture, otherwise the edge would stay behind during a
        // drag.
        if (page_) page_->translate(delta);
        update();
    }

    bool has_picture() const { return !photo_.isNull(); }
    // Top-left corner of the picture, for tests of the placement.
    QPoint picture_origin() const
    {
        return QPoint(static_cast<int>(std::lround(centre_.x() - photo_.width() / 2.0)),
                      static_cast<int>(std::lround(centre_.y() - photo_.height() / 2.0)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (photo_.isNull()) return;
        QPainter painter(this);
        painter.drawPixmap(picture_origin(), photo_);
        if (page_) {
            // A white page on the white canvas needs an edge.
            painter.setPen(QColor(BORDER));
            // drawRect puts its right and bottom lines one pixel beyond the rectangle's width and
            // height. A page over pixels 10 to 109 becomes a rectangle at 9 with width 101, so the
            // lines fall on 9 and 110, just outside the page on both sides.
            painter.drawRect(page_->toAlignedRect().adjusted(-1, -1, 0, 0));
        }
    }

    void resizeEvent(QResizeEvent*) override
    {
        // Both the fitted scale and the part in view depend on the canvas size, so a resize needs
        // a new redraw and not just a repaint.
        if (!panel_->source_image_.isNull() && isVisible()) panel_->redraw_image();
    }

    // A picture that arrived while the screen was hidden (another screen in
    // front, a language changed there) is drawn when it shows again.
    void showEvent(QShowEvent*) override
    {
        // redraw_image gives up while the canvas is hidden, so this makes up for the skipped draw.
        // A canvas that still has its picture is left alone.
        if (!panel_->source_image_.isNull() && !has_picture()) panel_->redraw_image();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) panel_->on_press(event->position().toPoint());
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Move events report no single button, so the set of held buttons is tested here, unlike
        // in the press and release handlers.
        if (event->buttons() & Qt::LeftButton) panel_->on_drag(event->position().toPoint());
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) panel_->on_release();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // Wheel events arrive already accepted; ignoring one lets it travel on to the parent
        // widget.
        if (!panel_->on_wheel(event->position(), event->angleDelta().y(), event->modifiers())) event->ignore();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!panel_->on_key(*event)) QWidget::keyPressEvent(event);
    }

private:
    // The panel is an ancestor of the canvas in the widget tree and deletes it, so this plain
    // pointer needs no ownership.
    PreviewPanel* panel_;
    QPixmap photo_;
    // In canvas coordinates, like page_. Kept as fractions so that small moves add up; rounding
    // happens only in picture_origin.
    QPointF centre_;
    std::optional<QRectF> page_;
};

PreviewPanel::PreviewPanel(QWidget* parent, const QString& font_family, PdfRequestFn on_pdf_request, bool show_info)
    : QFrame(parent),
      font_family_(font_family),
      on_pdf_request_(std::move(on_pdf_request)),
      show_info_(show_info),
      schedule_([this](int delay_ms, std::function<void()> task) { QTimer::singleShot(delay_ms, this, std::move(task)); }),
      scaler_([this](std::function<QImage()> work, std::function<void(QImage)> done) {
          // The panel may be deleted while the pool is still scaling. The result is therefore
          // queued to the application object, and the QPointer is tested on the GUI thread just
          // before use, so done does not run for a panel that is gone.
          QPointer<PreviewPanel> panel(this);
          QThreadPool::globalInstance()->start([panel, work = std::move(work), done = std::move(done)] {
              QImage photo = work();
              QMetaObject::invokeMethod(
                  qApp, [panel, done, photo] { if (panel) done(photo); }, Qt::QueuedConnection);
          });
      })
{
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("card"));
    // The selector names the card because the text and table views are QFrames too and would
    // otherwise inherit its border.
    card_->setStyleSheet(QStringLiteral("QFrame#card { background-color: %1; border: %2px solid %3; }")
                             .arg(QLatin1String(SURFACE))
                             .arg(show_info ? 1 : 0)
                             .arg(QLatin1String(BORDER)));
    outer->addWidget(card_, 0, 0);
    outer->setRowStretch(0, 1);
    outer->setColumnStretch(0, 1);

    card_layout_ = new QGridLayout(card_);
    card_layout_->setContentsMargins(0, 0, 0, 0);
    card_layout_->setSpacing(0);
    card_layout_->setColumnStretch(0, 1);
    // The toolbar in row 0 takes its own height, and the view that place() puts in row 1 gets the
    // rest.
    card_layout_->setRowStretch(1, 1);

    toolbar_ = new QWidget(card_);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    set_style(toolbar_, "Surface.TFrame");
    toolbar_layout_ = new QHBoxLayout(toolbar_);
    toolbar_layout_->setContentsMargins(10, 8, 10, 0);
    toolbar_layout_->setSpacing(0);
    card_layout_->addWidget(toolbar_, 0, 0);

    // As wide as its text up to the wrap width: a plain word-wrapped label
    // would keep a narrow size and break "Loading preview…" in two.
    status_ = new WrappingLabel(nullptr, Qt::AlignHCenter);
    status_->setObjectName(QStringLiteral("status"));
    status_->setMaximumWidth(STATUS_WRAP);
    status_->setFont(theme_font(font_family_, 13));
    status_->setStyleSheet(QStringLiteral("background-color: %1; color: %2;")
                               .arg(QLatin1String(SURFACE), QLatin1String(MUTED)));
    status_host_ = make_host(card_, status_, 16, Qt::AlignCenter);

    canvas_ = new PreviewCanvas(this);
    canvas_host_ = make_host(card_, canvas_, 8);

    text_ = new QPlainTextEdit;
    text_->setObjectName(QStringLiteral("text"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WordWrap);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(theme_font(font_family_, 12));
    text_->document()->setDocumentMargin(12);
    QPalette text_palette = text_->palette();
    text_palette.setColor(QPalette::Base, QColor(SURFACE));
    text_palette.setColor(QPalette::Text, QColor(TEXT));
    text_->setPalette(text_palette);
    text_host_ = make_host(card_, text_, 0);

    table_ = new QTreeWidget;
    table_->setObjectName(QStringLiteral("table"));
    table_->setColumnCount(TABLE_COLUMNS);
    QStringList headings;
    // Ten columns give the headings A to J; a count above 26 would run past Z.
    for (int c = 0; c < TABLE_COLUMNS; ++c) headings << QString(QChar('A' + c));
    table_->setHeaderLabels(headings);
    table_->setRootIsDecorated(false);
    table_->setIndentation(0);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setItemDelegate(new SheetRowDelegate(table_));
    table_->header()->setDefaultSectionSize(72);
    // The header enforces this minimum itself, so it has to agree with TABLE_MIN_COLUMN, the lower
    // bound that show_table applies.
    table_->header()->setMinimumSectionSize(48);
    // Columns as wide as what they hold (within bounds), as a spreadsheet
    // shows them; a wide table scrolls sideways.
    table_->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column takes whatever width is left over, so it can end up wider than
    // TABLE_MAX_COLUMN.
    table_->header()->setStretchLastSection(true);
    table_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_style(table_, "Files.Treeview");
    set_style(table_->header(), "Files.Treeview.Heading");
    table_host_ = make_host(card_, table_, 8);

    // When this block is skipped there is no info panel, which is why the other methods test info_
    // before using it.
    if (show_info_) {
        info_ = new FileInfoPanel(this);
        info_->setObjectName(QStringLiteral("info"));
        info_->setContentsMargins(0, 12, 0, 0);
        outer->addWidget(info_, 1, 0);
    }
    // This has to come last: place() walks all four hosts and clear_toolbar reads the toolbar's
    // layout, so they must exist by now.
    show_status(tr_key("preview.empty"));
}

void PreviewPanel::set_schedule(ScheduleFn schedule)
{
    schedule_ = std::move(schedule);
}

void PreviewPanel::set_scaler(ScalerFn scaler)
{
    // redraw_image has updated its state before it calls the scaler, so a replacement may call
    // done at once as well as later.
    scaler_ = std::move(scaler);
}

void PreviewPanel::show_empty()
{
    item_.reset();
    result_.reset();
    source_image_ = QImage();
    // Scaling still under way now carries an old number, so its picture cannot appear after the
    // panel was emptied.
    ++*redraw_generation_;
    reset_pan();
    if (info_) info_->clear();
    clear_toolbar();
    show_status(tr_key("preview.empty"));
}

void PreviewPanel::show_loading(const FileItem& item)
{
    // A page change of the same file keeps its zoom and pan.
    if (!item_ || item_->path != item.path) {
        fit_mode_ = true;
        image_zoom_ = 1.0;
        reset_pan();
    }
    item_ = item;
    // An item without a result is the loading state, which refresh_texts recognises by this.
    result_.reset();
    if (info_) info_->set_item(item);
    clear_toolbar();
    show_status(tr_key("preview.loading"));
}

// Picks the view in two passes. A result with an image goes to the canvas if its kind can be
// pictured; everything else falls through to the second switch. Neither switch has a default, so a
// compiler can warn when a new PreviewKind is not handled.
void PreviewPanel::show_result(const FileItem& item, const PreviewResult& result)
{
    item_ = item;
    result_ = result;
    if (info_) info_->set_item(item);

    if (!result.image.isNull()) {
        switch (result.kind) {
        case PreviewKind::Pdf:
            show_pdf();
            return;
        case PreviewKind::Image:
        case PreviewKind::Docx:
        case PreviewKind::Xlsx:
        case PreviewKind::Xls:
        case PreviewKind::Pptx:
        case PreviewKind::Ppt:
        case PreviewKind::Zip:
            show_image();
            return;
        case PreviewKind::Text:
        case PreviewKind::Unsupported:
        case PreviewKind::Error:
            break;
        }
    }
    // Nothing to picture: the text, table or listing, else the message.
    switch (result.kind) {
    case PreviewKind::Docx:
    case PreviewKind::Pptx: {
        const QString text = localize(result.text);
        show_text(text.isEmpty() ? tr_key("preview.unavailable") : text);
        return;
    }
    case PreviewKind::Xlsx:
        // A missing table shows the column headings with no rows, not an error message.
        show_table(result.table.value_or(PreviewTable()));
        return;
    case PreviewKind::Text:
        if (result.table) {
            show_table(*result.table);
        } else {
            // Plain text keeps its columns: code, logs and tables drawn with spaces.
            const QString text = qstr(result.text.value_or(std::string()));
            // Only real content gets the fixed-pitch font; the translated placeholder keeps the
            // theme font.
            show_text(text.isEmpty() ? tr_key("preview.emptyDoc") : text, !text.isEmpty());
        }
        return;
    case PreviewKind::Zip: {
        QStringList names;
        for (const std::string& name : result.zip_names) names << qstr(name);
        show_text(names.isEmpty() ? tr_key("preview.emptyZip") : names.join('\n'));
        return;
    }
    case PreviewKind::Pdf:
    case PreviewKind::Image:
    case PreviewKind::Xls:
    case PreviewKind::Ppt:
    case PreviewKind::Unsupported:
    case PreviewKind::Error:
        break;
    }
    // Reached by kinds that have no text or table view, such as a PDF without an image. An empty
    // message falls back to the general "unavailable" text.
    const QString message = localize(result.message);
    show_status(message.isEmpty() ? tr_key("preview.unavailable") : message);
}

// Replays the recorded state: no item means empty, an item alone means loading, and both mean a
// result. A picture shown through show_image returns to the fitted scale, while a PDF page keeps
// its zoom.
void PreviewPanel::refresh_texts()
{
    if (info_) info_->refresh_texts();
    if (!item_) {
        show_empty();
    } else if (!result_) {
        show_loading(*item_);
    } else {
        // Copies: show_result replaces both.
        const FileItem item = *item_;
        const PreviewResult result = *result_;
        show_result(item, result);
    }
}

void PreviewPanel::show_pdf()
{
    // Only the pan starts again from the centre. fit_mode_ and image_zoom_ stay, so a page turned
    // at 150% is followed by the next page at 150%.
    reset_pan();
    build_toolbar(Toolbar::Pdf);
    show_canvas_image(result_->image);
}

void PreviewPanel::show_image()
{
    reset_pan();
    // A picture has no page turns to carry a zoom across, so each result starts fitted to the
    // canvas.
    image_zoom_ = 1.0;
    fit_mode_ = true;
    build_toolbar(Toolbar::Image);
    show_canvas_image(result_->image);
}

void PreviewPanel::show_text(const QString& content, bool fixed_pitch)
{
    clear_toolbar();
    place(text_host_);
    QFont font = theme_font(font_family_, 12);
    if (fixed_pitch) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(13);
    }
    // The same widget serves both kinds of text, so the font is set on each call; otherwise a
    // fixed-pitch font would linger into the next document.
    text_->setFont(font);
    text_->setPlainText(content);
}

void PreviewPanel::show_table(const PreviewTable& rows)
{
    clear_toolbar();
    table_->clear();
    QList<QTreeWidgetItem*> items;
    for (const auto& row : rows) {
        QStringList cells;
        // Extra cells are dropped and short rows are padded below: a row of 12 loses its last two,
        // a row of 3 gains seven empty ones.
        for (std::size_t c = 0; c < row.size() && c < TABLE_COLUMNS; ++c) cells << qstr(row[c]);
        while (cells.size() < TABLE_COLUMNS) cells << QString();
        items << new QTreeWidgetItem(cells);
    }
    table_->addTopLevelItems(items);
    place(table_host_);
    for (int c = 0; c < TABLE_COLUMNS; ++c) {
        table_->resizeColumnToContents(c);
        // Content 600 px wide is cut to 240 and content 30 px wide is raised to 48, so one long
        // cell cannot push the other columns far out of view.
        table_->setColumnWidth(c, std::clamp(table_->columnWidth(c), TABLE_MIN_COLUMN, TABLE_MAX_COLUMN));
    }
}

void PreviewPanel::show_status(const QString& message)
{
    clear_toolbar();
    status_->setText(message);
    place(status_host_);
}

void PreviewPanel::show_canvas_image(const QImage& image)
{
    place(canvas_host_);
    source_image_ = image;
    // Raised after place(), because showing the canvas can itself start a redraw of the previous
    // source. That redraw, and any older one, must not land on the new picture during the delay.
    ++*redraw_generation_;
    canvas_->clear_picture();
    // Drawn once the canvas has its size; whatever picture is current then.
    schedule_(FIRST_DRAW_DELAY_MS, [this] { redraw_image(); });
}

// Unwanted hosts leave the layout as well as being hidden, so the cell below the toolbar holds one
// host at a time. The indexOf test keeps a host that is already there from being added twice.
void PreviewPanel::place(QWidget* host)
{
    for (QWidget* view : {status_host_, canvas_host_, text_host_, table_host_}) {
        if (view == host) continue;
        card_layout_->removeWidget(view);
        view->hide();
    }
    if (card_layout_->indexOf(host) < 0) card_layout_->addWidget(host, 1, 0);
    host->show();
}

void PreviewPanel::clear_toolbar()
{
    while (QLayoutItem* entry = toolbar_layout_->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            // A page button may be clearing its own toolbar from its click
            // handler, so it is deleted later; until then it is out of sight
            // and out of the panel.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget. Spacings and stretches
        // have no widget, so this delete is all they need.
        delete entry;
    }
}

void PreviewPanel::build_toolbar(Toolbar kind)
{
    clear_toolbar();
    const auto button = [this](const char* name, const QString& text, bool narrow, auto action) {
        auto* b = new QPushButton(text, toolbar_);
        b->setObjectName(QString::fromLatin1(name));
        // Without focus the buttons leave the keyboard with the canvas, so its Ctrl shortcuts
        // still work after a click.
        b->setFocusPolicy(Qt::NoFocus);
        // Applies the style first, so that the width below is measured with the font the button
        // will really use.
        b->ensurePolished();
        if (narrow) {
            // Three characters wide, plus the theme's 16 px padding and border on each side.
            b->setFixedWidth(b->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3 + 2 * 16 + 2);
        }
        QObject::connect(b, &QPushButton::clicked, this, action);
        toolbar_layout_->addWidget(b);
        return b;
    };
    const auto zoom = [this](double factor) { change_zoom(factor); };
    if (kind == Toolbar::Pdf) {
        button("pagePrev", QStringLiteral("◀"), true, [this] { change_pdf_page(-1); });
        // page_index counts from zero, so index 0 of 5 reads as page 1 of 5. result_ must be set
        // here, which show_result does before it calls show_pdf.
        auto* label = new QLabel(get_i18n().tq("preview.page", {{"current", result_->page_index + 1},
                                                                {"total", result_->page_count}}),
                                 toolbar_);
        label->setObjectName(QStringLiteral("pageLabel"));
        set_style(label, "Card.TLabel");
        toolbar_layout_->addSpacing(8);
        toolbar_layout_->addWidget(label);
        toolbar_layout_->addSpacing(8);
        button("pageNext", QStringLiteral("▶"), true, [this] { change_pdf_page(1); });
        toolbar_layout_->addSpacing(16);
    }
    button("zoomOut", QStringLiteral("−"), true, [zoom] { zoom(ZOOM_OUT); });
    toolbar_layout_->addSpacing(6);
    button("zoomIn", QStringLiteral("+"), true, [zoom] { zoom(ZOOM_IN); });
    toolbar_layout_->addSpacing(10);
    button("fit", tr_key("preview.fit"), false, [this] { fit(); });
    toolbar_layout_->addStretch(1);
}

// Pages outside the document are ignored: with 3 pages, going on from index 2 asks for 3 and
// stops. The zoom passed on is the one stored in the result, not the display zoom in image_zoom_.
void PreviewPanel::change_pdf_page(int delta)
{
    if (!item_ || !result_) return;
    const int wanted = result_->page_index + delta;
    if (wanted < 0 || wanted >= result_->page_count) return;
    if (on_pdf_request_) on_pdf_request_(*item_, wanted, result_->zoom);
}

void PreviewPanel::change_zoom(double factor, std::optional<QPointF> anchor)
{
    if (source_image_.isNull()) return;
    // Leaving fit mode starts from the scale now in view, so the first step is relative to what
    // the user sees.
    if (fit_mode_) {
        image_zoom_ = fitted_scale();
        fit_mode_ = false;
    }
    const double before = image_zoom_;
    image_zoom_ = std::clamp(image_zoom_ * factor, MIN_DISPLAY_ZOOM, MAX_DISPLAY_ZOOM);
    if (anchor) {
        // The picture point under the anchor moves with the picture's scale;
        // the pan brings it back under the anchor.
        const double cw = std::max(1, canvas_->width()), ch = std::max(1, canvas_->height());
        // Uses the clamped zoom, so at a zoom limit the ratio is 1 and the pan does not drift. On
        // a canvas 400 wide with no pan, an anchor at 300 is 100 right of centre; at ratio 1.25
        // that point would move to 125, so the pan becomes -25 and brings it back to 100.
        const double ratio = image_zoom_ / before;
        const double from_centre_x = anchor->x() - cw / 2.0 - pan_x_;
        const double from_centre_y = anchor->y() - ch / 2.0 - pan_y_;
        pan_x_ -= from_centre_x * (ratio - 1.0);
        pan_y_ -= from_centre_y * (ratio - 1.0);
    }
    redraw_image();
}

// Returns whether the event was used. A step of 120 zooms by 1.25, -120 by 0.8, and two steps of
// 60 together equal one of 120. With Ctrl held, a vertical step of zero is still used up but
// changes nothing.
bool PreviewPanel::on_wheel(QPointF position, int angle_delta, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier) || source_image_.isNull()) return false;
    // One notch of a wheel is 120; touchpads send smaller steps.
    if (angle_delta != 0) change_zoom(std::pow(ZOOM_IN, angle_delta / 120.0), position);
    return true;
}

bool PreviewPanel::on_key(const QKeyEvent& event)
{
    if (source_image_.isNull() || !(event.modifiers() & Qt::ControlModifier)) return false;
    switch (event.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // "+" without Shift on many layouts
        change_zoom(ZOOM_IN);
        return true;
    case Qt::Key_Minus:
        change_zoom(ZOOM_OUT);
        return true;
    case Qt::Key_0:
        fit();
        return true;
    default:
        return false;
    }
}

void PreviewPanel::fit()
{
    fit_mode_ = true;
    // Also ends a drag in progress, since a fitted picture has nothing to pan.
    reset_pan();
    redraw_image();
}

// The tighter axis decides: a 1000x600 picture on a 400x300 canvas gives min(0.4, 0.5, 1.0) = 0.4.
// The cap of 1.0 keeps small pictures from being enlarged. Callers must have a source image, or
// this divides by zero.
double PreviewPanel::fitted_scale() const
{
    const double cw = std::max(1, canvas_->width()), ch = std::max(1, canvas_->height());
    return std::min({cw / source_image_.width(), ch / source_image_.height(), 1.0});
}

void PreviewPanel::redraw_image()
{
    // A hidden canvas has no reliable size yet; its show event asks again.
    if (source_image_.isNull() || !canvas_->isVisible()) return;
    double scale = image_zoom_;
    if (fit_mode_) {
        scale = fitted_scale();
        image_zoom_ = scale;
    }
    // Sizes are cut to whole pixels but never to zero: a 4000x1 strip at scale 0.1 becomes 400x1.
    const int w = std::max(1, static_cast<int>(source_image_.width() * scale));
    const int h = std::max(1, static_cast<int>(source_image_.height() * scale));
    display_size_ = QSize(w, h);
    if (fit_mode_) {
        reset_pan();
    } else {
        // The picture's new size may allow less pan than before, for example after zooming out.
        clamp_pan();
    }
    update_cursor();
    // Raised even when no scaling follows, so that an older job cannot replace the full-size
    // picture placed just below.
    const int generation = ++*redraw_generation_;
    if (display_size_ == source_image_.size()) {
        place_picture(source_image_, QRect(QPoint(0, 0), display_size_));
        return;
    }
    // Only the part that can be seen, with a margin for panning, is scaled:
    // memory and time stay bounded whatever the zoom. The part starts and
    // ends on whole source pixels.
    const QRect wanted = wanted_part();
    // Taken from the whole-pixel size, since truncation changes the ratio: 333 px at 0.5 becomes
    // 166 px, a ratio of about 0.498.
    const double sx = double(w) / source_image_.width(), sy = double(h) / source_image_.height();
    // Rounded outwards to cover all of the wanted part. QRect's right and bottom are inclusive,
    // hence the + 1 below. At ratio 2, wanted pixels 301 to 1100 need source columns 150 up to but
    // not including 551.
    const int x0 = std::max(0, int(std::floor(wanted.left() / sx)));
    const int y0 = std::max(0, int(std::floor(wanted.top() / sy)));
    const int x1 = std::min(source_image_.width(), int(std::ceil((wanted.right() + 1) / sx)));
    const int y1 = std::min(source_image_.height(), int(std::ceil((wanted.bottom() + 1) / sy)));
    const QRect from(x0, y0, x1 - x0, y1 - y0);
    // The same edges back in zoomed pixels, which is where the scaled piece belongs: columns 150
    // to 551 at ratio 2 cover 300 to 1101. The - 1 again comes from QRect's inclusive corner.
    const QRect part(QPoint(int(std::lround(x0 * sx)), int(std::lround(y0 * sy))),
                     QPoint(int(std::lround(x1 * sx)) - 1, int(std::lround(y1 * sy)) - 1));
    // Until the rescaled picture arrives the previous one stays in view.
    scaler_([source = source_image_, from, size = part.size(), generation, latest = redraw_generation_] {
                // Checked before the costly resize, so that jobs overtaken while waiting end at
                // once. Their null image is not placed, because the number no longer matches below
                // either.
                return generation == *latest ? lanczos_resize(source.copy(from), size.width(), size.height()) : QImage();
            },
            [this, generation, part](const QImage& photo) {
                // Checked again because a newer redraw may have started while this one was being
                // scaled.
                if (generation == *redraw_generation_) place_picture(photo, part);
            });
}

QRect PreviewPanel::seen_part() const
{
    // The canvas in the zoomed picture's pixels, by the pan of the moment.
    const int cw = std::max(1, canvas_->width()), ch = std::max(1, canvas_->height());
    // With a picture 1000 wide, a canvas of 400 and no pan, the view starts at 300 and covers 300
    // to 699; a pan of +100 moves the start to 200. A picture smaller than the canvas gives a
    // negative start, which the intersection trims away.
    const QRect seen(int(std::floor((display_size_.width() - cw) / 2.0 - pan_x_)),
                     int(std::floor((display_size_.height() - ch) / 2.0 - pan_y_)), cw, ch);
    return seen.intersected(QRect(QPoint(0, 0), display_size_));
}

QRect PreviewPanel::wanted_part() const
{
    const int cw = std::max(1, canvas_->width()), ch = std::max(1, canvas_->height());
    // Adds half a canvas on each side: a view of 300 to 699 on a canvas 400 wide becomes 100 to
    // 899. The scaled part is thus at most about twice the canvas in each direction.
    return seen_part().adjusted(-cw / 2, -ch / 2, cw / 2, ch / 2).intersected(QRect(QPoint(0, 0), display_size_));
}

void PreviewPanel::place_picture(const QImage& photo, const QRect& part)
{
    // Placed by the pan of the moment: a drag may have happened meanwhile.
    drawn_part_ = part;
    const double cw = std::max(1, canvas_->width()), ch = std::max(1, canvas_->height());
    // Top-left corner of the whole zoomed picture on the canvas, even when only a part was scaled.
    // For a width of 1000 on a canvas of 400 it is -300; a part at 100 that is 800 wide then has
    // its centre at -300 + 100 + 400 = 200.
    const QPointF origin(cw / 2.0 + pan_x_ - display_size_.width() / 2.0,
                         ch / 2.0 + pan_y_ - display_size_.height() / 2.0);
    const bool page = result_ && result_->kind == PreviewKind::Pdf;
    canvas_->set_picture(photo, origin + QPointF(part.x() + photo.width() / 2.0, part.y() + photo.height() / 2.0),
                         page ? std::optional<QRectF>(QRectF(origin, QSizeF(display_size_))) : std::nullopt);
}

bool PreviewPanel::can_pan() const
{
    // Overflow on one axis is enough; clamp_pan holds the other axis at zero.
    return !fit_mode_ && !source_image_.isNull() &&
           (display_size_.width() > canvas_->width() || display_size_.height() > canvas_->height());
}

void PreviewPanel::clamp_pan()
{
    const auto clamp_axis = [](double offset, int shown, int room) {
        if (shown <= room) return 0.0;
        // The picture's edge may reach the canvas edge but not come inside it: 1000 shown in 400
        // allows 300 either way.
        const double limit = (shown - room) / 2.0;
        return std::clamp(offset, -limit, limit);
    };
    pan_x_ = clamp_axis(pan_x_, display_size_.width(), canvas_->width());
    pan_y_ = clamp_axis(pan_y_, display_size_.height(), canvas_->height());
}

void PreviewPanel::reset_pan()
{
    pan_x_ = 0.0;
    pan_y_ = 0.0;
    // Forgetting the last position ends a drag, so further mouse moves do nothing until the next
    // press.
    drag_last_.reset();
}

void PreviewPanel::update_cursor()
{
    if (can_pan()) {
        canvas_->setCursor(Qt::SizeAllCursor);
    } else {
        canvas_->unsetCursor();
    }
}

void PreviewPanel::on_press(QPoint position)
{
    if (!can_pan()) return;
    drag_last_ = position;
    canvas_->setCursor(Qt::SizeAllCursor);
}

void PreviewPanel::on_drag(QPoint position)
{
    if (!drag_last_ || !canvas_->has_picture()) return;
    const double before_x = pan_x_, before_y = pan_y_;
    pan_x_ += position.x() - drag_last_->x();
    pan_y_ += position.y() - drag_last_->y();
    // Follows the mouse even when the pan is held at its limit, so turning back moves the picture
    // at once.
    drag_last_ = position;
    clamp_pan();
    // Moves by what the clamp allowed, not by the mouse distance: from a pan of 290 with a limit
    // of 300, dragging 30 px moves the picture 10.
    canvas_->move_picture(QPointF(pan_x_ - before_x, pan_y_ - before_y));
    // Dragged past the margin that was scaled: the part now in view is.
    if (!drawn_part_.contains(seen_part())) redraw_image();
}

void PreviewPanel::on_release()
{
    drag_last_.reset();
    update_cursor();
}

void request_preview(PreviewPanel& panel, PreviewService& previews, const FileItem& item, int page, double zoom)
{
    // Comes before the request, so that even a result delivered during the call would not be
    // covered by the loading message.
    panel.show_loading(item);
    // Every poll after the first runs from a timer on the panel, so the panel
    // is alive whenever the service schedules or delivers.
    PreviewPanel* target = &panel;
    // The panel is the timer's context object, so deleting it cancels the waiting polls. The item
    // is copied into the callback, but the service is held by reference and must outlive the
    // request.
    previews.request(
        item.path, [target](int ms, PreviewService::Task task) { QTimer::singleShot(ms, target, std::move(task)); },
        [target, item, &previews](const PreviewResult& result) {
            // Only the latest request is shown, whatever order results come in.
            if (previews.should_deliver(result.request_id)) target->show_result(item, result);
        },
        page, zoom);
}

}  // namespace tarnfold

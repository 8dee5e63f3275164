// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/preview_panel.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <map>

#include "tarnfold/i18n.h"
#include "tarnfold/preview/preview_service.h"
#include "tarnfold/ui/file_info_panel.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/wrapping_label.h"
#include "tarnfold/utils/run_then.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Shows one preview at a time by swapping four views (status line, picture, text, table) in a
// single cell of a card, chosen from the kind and contents of a result. A request puts up the
// loading line first. The result then arrives in show_result, which stores it before calling the
// show functions, because the picture and toolbar code read it back from result_. Each show
// function builds or empties the toolbar and calls place to bring in its host. Fixed texts are
// translated as they are shown, so item_ and result_ are enough to draw the panel again in another
// language.
constexpr int TABLE_COLUMNS = 10;
// Bounds in pixels for a column after it is fitted to its contents in show_table.
constexpr int TABLE_MIN_COLUMN = 48;
constexpr int TABLE_MAX_COLUMN = 240;
constexpr int STATUS_WRAP = 420;

// The service's fixed texts and the keys that show them.
const std::map<std::string, const char*, std::less<>>& preview_messages()
{
    // The values are translation keys, not texts. A text must equal an entry exactly to be
    // translated; otherwise localize shows it as it came.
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

// Gives an empty string for an absent or empty text, which the callers replace with a message of
// their own. The lookup is repeated on each display, so a change of language reaches results that
// are already stored.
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
    // The width stays that of the contents, because resizeColumnToContents measures the columns
    // with it; only the height is fixed.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 40};
    }
};

// Wraps a view in a widget that supplies its margin and becomes its parent. Without an alignment
// the view fills the host; with one it keeps its own size and is aligned inside. The host starts
// hidden and outside the card's layout, where place adds it when needed.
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

// Builds the card with the toolbar in row 0 and the current view in row 1, which takes the spare
// height. The views are created without a parent and get one from make_host.
PreviewPanel::PreviewPanel(QWidget* parent, const QString& font_family, PdfRequestFn on_pdf_request, bool show_info)
    : QFrame(parent),
      font_family_(font_family),
      on_pdf_request_(std::move(on_pdf_request)),
      show_info_(show_info)
{
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("card"));
    // The selector names the card itself, so the border does not spread to the frames inside it.
    // The border is 1 px wide with the details card and 0 without.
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

    // The timer has the panel as its context, so a draw still pending when the panel is destroyed
    // is not run.
    canvas_ = new PreviewCanvas(
        [this](int delay_ms, std::function<void()> task) { QTimer::singleShot(delay_ms, this, std::move(task)); },
        [this](std::function<QImage()> work, std::function<void(QImage)> done) {
            run_then(scaler_, this, std::move(work), std::move(done));
        });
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
    // Ten columns give the headings A to J. The letter arithmetic holds up to 26 columns.
    for (int c = 0; c < TABLE_COLUMNS; ++c) headings << QString(QChar('A' + c));
    table_->setHeaderLabels(headings);
    table_->setRootIsDecorated(false);
    table_->setIndentation(0);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    // A view does not own its delegate, so the table is made its parent to have it deleted along
    // with the table.
    table_->setItemDelegate(new SheetRowDelegate(table_));
    table_->header()->setDefaultSectionSize(72);
    // Same value as TABLE_MIN_COLUMN, so dragging a column and fitting it share one lower bound;
    // change both together.
    table_->header()->setMinimumSectionSize(48);
    // Columns as wide as what they hold (within bounds), as a spreadsheet
    // shows them; a wide table scrolls sideways.
    table_->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column takes up any width left over, so it can end up wider than TABLE_MAX_COLUMN.
    table_->header()->setStretchLastSection(true);
    table_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_style(table_, "Files.Treeview");
    set_style(table_->header(), "Files.Treeview.Heading");
    table_host_ = make_host(card_, table_, 8);

    // Without the details card info_ stays null, which is why each use of it is guarded.
    if (show_info_) {
        info_ = new FileInfoPanel(this);
        info_->setObjectName(QStringLiteral("info"));
        info_->setContentsMargins(0, 12, 0, 0);
        outer->addWidget(info_, 1, 0);
    }
    // Has to come last: place goes through all four hosts, and clear_toolbar needs the toolbar's
    // layout.
    show_status(tr_key("preview.empty"));
}

void PreviewPanel::set_schedule(ScheduleFn schedule)
{
    canvas_->set_schedule(std::move(schedule));
}

void PreviewPanel::set_scaler(ScalerFn scaler)
{
    canvas_->set_scaler(std::move(scaler));
}

void PreviewPanel::show_empty()
{
    // With no item kept, the next show_loading resets the zoom even if it is for the same file.
    item_.reset();
    result_.reset();
    canvas_->clear();
    if (info_) info_->clear();
    clear_toolbar();
    show_status(tr_key("preview.empty"));
}

void PreviewPanel::show_loading(const FileItem& item)
{
    // A page change of the same file keeps its zoom and pan.
    if (!item_ || item_->path != item.path) canvas_->reset_zoom();
    // refresh_texts passes item_ itself as `item`, so item_ must not be reset before this
    // assignment.
    item_ = item;
    // An item without a result means "loading" to refresh_texts, and makes change_pdf_page do
    // nothing.
    result_.reset();
    if (info_) info_->set_item(item);
    clear_toolbar();
    show_status(tr_key("preview.loading"));
}

void PreviewPanel::show_result(const FileItem& item, const PreviewResult& result)
{
    // Both are stored before anything is shown, since show_pdf, show_image and build_toolbar take
    // the picture, page numbers and kind from result_.
    item_ = item;
    result_ = result;
    if (info_) info_->set_item(item);

    // A picture comes before any text or table: a Docx result with an image shows the image and
    // its text is not used. Text, Unsupported and Error results go on to the second switch even
    // with an image.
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
        // A result without a table gives an empty grid under its headings, not a message.
        show_table(result.table.value_or(PreviewTable()));
        return;
    case PreviewKind::Text:
        if (result.table) {
            show_table(*result.table);
        } else {
            // Plain text keeps its columns: code, logs and tables drawn with spaces.
            const QString text = qstr(result.text.value_or(std::string()));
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
    const QString message = localize(result.message);
    show_status(message.isEmpty() ? tr_key("preview.unavailable") : message);
}

// Replays whichever state the panel is in: no item, an item still loading, or an item with its
// result. A picture goes through show_image again and is therefore fitted anew, while a PDF page
// keeps its zoom.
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
    // Only the pan is reset, so the zoom carries over from page to page; show_loading resets it
    // when the file changes.
    canvas_->reset_pan();
    build_toolbar(Toolbar::Pdf);
    show_canvas_image(result_->image);
}

void PreviewPanel::show_image()
{
    canvas_->reset_zoom();
    build_toolbar(Toolbar::Image);
    show_canvas_image(result_->image);
}

void PreviewPanel::show_text(const QString& content, bool fixed_pitch)
{
    clear_toolbar();
    place(text_host_);
    // Set on each call, because the view is reused and may still have the fixed-pitch font of the
    // previous text.
    QFont font = theme_font(font_family_, 12);
    if (fixed_pitch) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(13);
    }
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
        // Cells past the tenth are dropped and short rows are padded with empty ones: a row of 12
        // shows its first 10, a row of 3 gets 7 blanks.
        for (std::size_t c = 0; c < row.size() && c < TABLE_COLUMNS; ++c) cells << qstr(row[c]);
        while (cells.size() < TABLE_COLUMNS) cells << QString();
        items << new QTreeWidgetItem(cells);
    }
    table_->addTopLevelItems(items);
    place(table_host_);
    for (int c = 0; c < TABLE_COLUMNS; ++c) {
        table_->resizeColumnToContents(c);
        // Contents 400 px wide get a column of 240, and contents 30 px wide one of 48.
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
    // The host is placed first because the canvas gets its size from the layout, and the picture
    // is fitted to that size.
    place(canvas_host_);
    canvas_->show_image(image, result_->kind == PreviewKind::Pdf);
}

void PreviewPanel::place(QWidget* host)
{
    // All hosts share row 1, column 0, so the others are taken out of the layout as well as
    // hidden.
    for (QWidget* view : {status_host_, canvas_host_, text_host_, table_host_}) {
        if (view == host) continue;
        card_layout_->removeWidget(view);
        view->hide();
    }
    // A host that is already in place, as when one status follows another, is not added twice.
    if (card_layout_->indexOf(host) < 0) card_layout_->addWidget(host, 1, 0);
    host->show();
}

void PreviewPanel::clear_toolbar()
{
    // takeAt hands over the layout entry, which must be deleted here. Spacings and the stretch
    // have no widget, and deleting a widget's entry leaves the widget itself alive.
    while (QLayoutItem* entry = toolbar_layout_->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            // A page button may be clearing its own toolbar from its click
            // handler, so it is deleted later; until then it is out of sight
            // and out of the panel.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete entry;
    }
}

void PreviewPanel::build_toolbar(Toolbar kind)
{
    clear_toolbar();
    const auto button = [this](const char* name, const QString& text, bool narrow, auto action) {
        auto* b = new QPushButton(text, toolbar_);
        b->setObjectName(QString::fromLatin1(name));
        // A click on the toolbar leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        // Applies the style now, so that the font measured below is the one the button is drawn
        // with.
        b->ensurePolished();
        // With a digit 8 px wide the button becomes 24 + 32 + 2 = 58 px.
        if (narrow) {
            // Three characters wide, plus the theme's 16 px padding and border on each side.
            b->setFixedWidth(b->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3 + 2 * 16 + 2);
        }
        QObject::connect(b, &QPushButton::clicked, this, action);
        toolbar_layout_->addWidget(b);
        return b;
    };
    // The handlers below copy this lambda, since they outlive the call to build_toolbar.
    const auto zoom = [this](double factor) { canvas_->change_zoom(factor); };
    if (kind == Toolbar::Pdf) {
        button("pagePrev", QStringLiteral("◀"), true, [this] { change_pdf_page(-1); });
        // Pages count from 0 in the result and from 1 on screen: index 0 of 5 reads as page 1 of
        // 5. The label is not updated in place; each new page rebuilds the toolbar.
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
    // The two zoom factors multiply to 1 (0.8 × 1.25), so a step in cancels a step out.
    button("zoomOut", QStringLiteral("−"), true, [zoom] { zoom(PreviewCanvas::ZOOM_OUT); });
    toolbar_layout_->addSpacing(6);
    button("zoomIn", QStringLiteral("+"), true, [zoom] { zoom(PreviewCanvas::ZOOM_IN); });
    toolbar_layout_->addSpacing(10);
    button("fit", tr_key("preview.fit"), false, [this] { canvas_->fit(); });
    toolbar_layout_->addStretch(1);
}

// Changes nothing in the panel itself; the page shown stays until the owner hands over another
// state.
void PreviewPanel::change_pdf_page(int delta)
{
    if (!item_ || !result_) return;
    const int wanted = result_->page_index + delta;
    // On page index 4 of 5, a step forward asks for 5 and is ignored, as is a step back from 0.
    if (wanted < 0 || wanted >= result_->page_count) return;
    // The zoom passed on is the one stored in the result, not the canvas's display zoom.
    if (on_pdf_request_) on_pdf_request_(*item_, wanted, result_->zoom);
}

void request_preview(PreviewPanel& panel, PreviewService& previews, const FileItem& item, int page, double zoom)
{
    // Comes before the request, so that the loading line cannot replace a result that is already
    // shown.
    panel.show_loading(item);
    // Every poll after the first runs from a timer on the panel, so the panel
    // is alive whenever the service schedules or delivers.
    PreviewPanel* target = &panel;
    // The item is captured by value because the result may arrive after the caller's reference has
    // ended. The service is captured by reference and must outlive the deliveries still pending.
    previews.request(
        item.path, [target](int ms, PreviewService::Task task) { QTimer::singleShot(ms, target, std::move(task)); },
        [target, item, &previews](const PreviewResult& result) {
            // Only the latest request is shown, whatever order results come in.
            if (previews.should_deliver(result.request_id)) target->show_result(item, result);
        },
        page, zoom);
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/file_table.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Shows files in a tree used as a flat table, with a tick box and type icon in the first column.
// The model owns the items, their order and their ticks; the tree mirrors it, and tree row r must
// be model row r whenever a row is looked up. Ticks are reported through on_selection_change_,
// while the single highlighted row drives on_preview_. Operations change the model first and then
// the rows or their icons. Column widths settle through header and viewport events that lead to
// fit_columns.
constexpr int ROW_HEIGHT = 40;
constexpr int PLACEHOLDER_FONT_SIZE = 13;

// width is the starting size in pixels; minimum is the floor before the translated heading is
// taken into account.
struct Column {
    const char* heading_key;
    int width;
    int minimum;
    Qt::Alignment alignment;
};

// The position in this array is also the tree's column number and is compared with the model's
// sort column, so the order has to match the FileTableModel constants.
const std::array<Column, 4> COLUMNS{{
    {"table.name", 420, 220, Qt::AlignLeft | Qt::AlignVCenter},
    {"table.type", 140, 90, Qt::AlignLeft | Qt::AlignVCenter},
    {"table.size", 90, 70, Qt::AlignRight | Qt::AlignVCenter},
    {"table.date", 140, 110, Qt::AlignLeft | Qt::AlignVCenter},
}};
constexpr int NAME_COLUMN = FileTableModel::NAME;
constexpr int TYPE_COLUMN = FileTableModel::TYPE;
constexpr int DATE_COLUMN = FileTableModel::DATE;
// The longer of the two arrows a sorted heading carries.
const QString WIDEST_ARROW = QStringLiteral(" ▼");

// Rows of a fixed height, and no focus frame drawn over a cell.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the height is replaced; the width still comes from the cell's content.
        return {QStyledItemDelegate::sizeHint(option, index).width(), ROW_HEIGHT};
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

QString date_text(double modified_at)
{
    return modified_at == 0.0 ? QStringLiteral("—") : qstr(format_modified(modified_at));
}

// A row that knows its item's key in the model: a sort moves the rows into
// the model's order, with their ticks and tooltips, instead of rebuilding them.
class FileRow : public QTreeWidgetItem {
public:
    // The key is stored instead of a row number because sorting changes row numbers. The model is
    // held by reference and has to be alive whenever rows are compared.
    FileRow(const QStringList& texts, const FileTableModel& model, std::size_t key)
        : QTreeWidgetItem(texts), model_(model), key_(key)
    {
    }

    // Neither text nor column matters here: the model's own positions decide. If key 7 is at model
    // row 2 and key 4 at row 0, the row with key 4 comes first. The cast relies on rebuild_rows
    // adding nothing but FileRow objects.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        return model_.row_of_key(key_) < model_.row_of_key(static_cast<const FileRow&>(other).key_);
    }

private:
    const FileTableModel& model_;
    std::size_t key_;
};

}  // namespace

// The icon service is kept by reference and has to outlive the table. Signals are connected after
// the first column sizes are set, so that setup does not run the resize handlers; headings and
// placeholder come last, once the widgets they use exist.
FileTable::FileTable(QWidget* parent, FileIconService& icons,
                     std::function<void(const FileItem&)> on_preview,
                     std::function<void()> on_selection_change, const QString& font_family)
    : QFrame(parent),
      icons_(icons),
      on_preview_(std::move(on_preview)),
      on_selection_change_(std::move(on_selection_change))
{
    setObjectName(QStringLiteral("fileTableBox"));
    setStyleSheet(QStringLiteral("#fileTableBox { background: %1; border: 1px solid %2; }")
                      .arg(QLatin1String(SURFACE), QLatin1String(BORDER)));

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("fileTree"));
    set_style(tree_, "Files.Treeview");
    set_style(tree_->header(), "Files.Treeview.Heading");
    // The box around the table draws the one border.
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setStyleSheet(QStringLiteral("QTreeView { border: none; }"));
    tree_->setColumnCount(static_cast<int>(COLUMNS.size()));
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(0);
    tree_->setItemsExpandable(false);
    tree_->setExpandsOnDoubleClick(false);
    tree_->setUniformRowHeights(true);
    tree_->setItemDelegate(new RowDelegate(tree_));
    // Tick box, gaps and file icon share one picture, so the icon area covers their summed width;
    // in a smaller area the picture would be scaled down.
    tree_->setIconSize(QSize(CHECK_SIZE + CHECK_ICON_GAP + ICON_SIZE + ICON_TEXT_GAP,
                             std::max(CHECK_SIZE, ICON_SIZE)));
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selection marks the row; the view draws no focus frame over it.
    tree_->setAllColumnsShowFocus(false);
    // The view must not sort by itself: header clicks go to sort_by, so that model and tree change
    // order together.
    tree_->setSortingEnabled(false);
    // A permanent scroll bar keeps the viewport width, and with it the name column, from changing
    // as rows come and go.
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QHeaderView* header = tree_->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // The header takes one minimum for all its sections, so it gets the smallest, 70;
    // keep_minimum_width enforces the larger ones per column.
    header->setMinimumSectionSize(
        std::min_element(COLUMNS.begin(), COLUMNS.end(), [](const Column& a, const Column& b) {
            return a.minimum < b.minimum;
        })->minimum);
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        minimum_[static_cast<std::size_t>(c)] = COLUMNS[c].minimum;
        // The name column takes whatever width the others leave (fit_columns).
        header->setSectionResizeMode(c, c == NAME_COLUMN ? QHeaderView::Fixed
                                                         : QHeaderView::Interactive);
        header->resizeSection(c, COLUMNS[c].width);
        tree_->headerItem()->setTextAlignment(c, COLUMNS[c].alignment);
    }
    // 140 px holds a date at one pixel per point; where points are larger
    // (13 pt is 17 px at 96 DPI) the column widens so dates are not cut short.
    tree_->ensurePolished();
    const int date_text =
        QFontMetrics(tree_->font()).horizontalAdvance(QStringLiteral("00/00/0000 00:00")) + 20;
    // If the sample date measures 130 px, the column becomes 150 wide; if it measures 110, the sum
    // of 130 is below 140 and the column stays at 140.
    header->resizeSection(DATE_COLUMN, std::max(COLUMNS[DATE_COLUMN].width, date_text));

    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { sort_by(column); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int size) { keep_minimum_width(column, size); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { on_tree_selection(); });
    // Mouse presses and size changes of the row area go to the viewport, not to the tree, so the
    // filter sits there.
    tree_->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tree_);

    // The placeholder is in no layout: it floats over the tree and place_placeholder positions it
    // by hand.
    placeholder_ = new QLabel(this);
    placeholder_->setObjectName(QStringLiteral("tablePlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                                    .arg(QLatin1String(MUTED), QLatin1String(SURFACE)));
    placeholder_->setFont(theme_font(font_family, PLACEHOLDER_FONT_SIZE));

    update_headings();
    show_placeholder(Placeholder::Folder);
}

FileTable::~FileTable()
{
    // The children outlive this object's members; nothing of theirs may call back.
    tree_->viewport()->removeEventFilter(this);
    disconnect(tree_, nullptr, this, nullptr);
    disconnect(tree_->header(), nullptr, this, nullptr);
}

const char* FileTable::placeholder_state() const
{
    switch (placeholder_state_) {
    case Placeholder::Folder: return "folder";
    case Placeholder::Empty: return "empty";
    case Placeholder::Hidden: break;
    }
    return "hidden";
}

// The old rows go before the model changes, since they hold keys into the previous contents. The
// callback runs for an empty list too, because the earlier ticks may be gone.
void FileTable::set_items(const std::vector<FileItem>& items)
{
    tree_->clear();
    model_.set_items(items);
    if (model_.empty()) {
        show_placeholder(Placeholder::Empty);
    } else {
        show_placeholder(Placeholder::Hidden);
        update_headings();
        rebuild_rows();
    }
    if (on_selection_change_) on_selection_change_();
}

// These are the ticked files, not the highlighted row; that one comes from focused_item.
std::vector<FileItem> FileTable::selected_items() const
{
    return model_.ticked_items();
}

std::optional<FileItem> FileTable::focused_item() const
{
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    // The tree's row number is used directly as the model's, which holds only while both are in
    // the same order.
    const int row = tree_->indexOfTopLevelItem(selected.front());
    if (row < 0 || static_cast<std::size_t>(row) >= model_.size()) return std::nullopt;
    return model_.item_at(static_cast<std::size_t>(row));
}

void FileTable::select_all()
{
    model_.tick_all();
    set_all_row_images();
    if (on_selection_change_) on_selection_change_();
}

void FileTable::clear_checks()
{
    model_.clear_ticks();
    set_all_row_images();
    if (on_selection_change_) on_selection_change_();
}

void FileTable::set_all_row_images()
{
    {
        // Announcing each change makes the tree look each moved row up from
        // the end of its list: quadratic once the rows were sorted. One
        // repaint covers them all.
        const QSignalBlocker quiet(tree_->model());
        for (int row = 0; row < tree_->topLevelItemCount(); ++row) set_row_image(row);
    }
    tree_->viewport()->update();
}

// Returns the given paths that are in the table, including those already ticked, and skips unknown
// ones. For {a, a, x} with x unknown the result is {a, a} and a is ticked once. The callback runs
// once at the end, even if nothing changed.
std::vector<std::filesystem::path> FileTable::tick(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> found;
    for (const auto& path : paths) {
        const auto row = model_.row_of(path);
        if (!row) continue;
        found.push_back(path);
        // toggle would remove an existing tick, so ticked paths are left alone.
        if (model_.is_ticked(path)) continue;
        model_.toggle(path);
        set_row_image(static_cast<int>(*row));
    }
    if (on_selection_change_) on_selection_change_();
    return found;
}

bool FileTable::focus(const std::filesystem::path& path)
{
    const auto row = model_.row_of(path);
    if (!row) return false;
    QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(*row));
    // Making the row current also selects it, which asks for its preview through on_tree_selection
    // unless restoring_focus_ is set.
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    return true;
}

void FileTable::refresh_texts()
{
    update_headings();
    show_placeholder(placeholder_state_);
    if (model_.empty()) return;
    // The focused row stays marked; its preview, already shown, is not
    // asked for again.
    const std::optional<FileItem> focused = focused_item();
    // Cell texts such as the type label are written when a row is built, so a language change
    // needs new rows. The ticks live in the model and survive.
    rebuild_rows();
    if (!focused) return;
    restoring_focus_ = true;
    focus(focused->path);
    restoring_focus_ = false;
}

void FileTable::sort_by(int column)
{
    // The focused item is read before the model sorts: afterwards the tree's row numbers would
    // point at other items until the rows have moved too.
    const std::optional<FileItem> focused = focused_item();
    if (!model_.sort_by(column)) return;
    update_headings();
    // The order is ascending even for a descending sort, because the model's positions already
    // include the direction. The column argument has no effect on FileRow's comparison.
    tree_->invisibleRootItem()->sortChildren(NAME_COLUMN, Qt::AscendingOrder);
    if (!focused) return;
    // The selection moved with its row; selecting the row again asks for
    // its preview again.
    restoring_focus_ = true;
    // If the row were still selected, focus would change nothing and no selection signal would
    // follow.
    tree_->clearSelection();
    restoring_focus_ = false;
    focus(focused->path);
}

void FileTable::update_headings()
{
    QTreeWidgetItem* header = tree_->headerItem();
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        QString text = get_i18n().tq(COLUMNS[c].heading_key);
        if (c == model_.sort_column()) {
            text += model_.descending() ? QStringLiteral(" ▼") : QStringLiteral(" ▲");
        }
        header->setText(c, text);
    }
    // A heading is never cut, whichever column carries the arrow: columns
    // whose heading needs more than their own width grow to fit it.
    QHeaderView* view = tree_->header();
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        auto& minimum = minimum_[static_cast<std::size_t>(c)];
        // The calculation starts from the column's own minimum, not the last result, so a language
        // with shorter headings lowers it again. With an own minimum of 90 and a heading of 104
        // the result is 104, and a column at 100 grows to 104.
        minimum = std::max(COLUMNS[c].minimum, heading_width(c));
        if (c != NAME_COLUMN && view->sectionSize(c) < minimum) view->resizeSection(c, minimum);
    }
    // This call is needed even if no column grew, since the name column's own minimum may have
    // changed.
    fit_columns();
}

// Both arrows are measured whether or not the column is sorted, so moving the arrow to another
// heading does not change the widths.
int FileTable::heading_width(int column) const
{
    QHeaderView* header = tree_->header();
    header->ensurePolished();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.textAlignment = COLUMNS[column].alignment;
    int width = 0;
    for (const QString& arrow : {QStringLiteral(" ▲"), WIDEST_ARROW}) {
        option.text = get_i18n().tq(COLUMNS[column].heading_key) + arrow;
        width = std::max(width, header->style()
                                    ->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header)
                                    .width());
    }
    return width;
}

// Rows are made in model order, so that both sides agree on row numbers, and are handed over in
// one call; from then on the tree owns them.
void FileTable::rebuild_rows()
{
    tree_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(model_.size()));
    const TypeTooltips tooltips = type_tooltips();
    // Filled before they join the tree, where every change would be announced.
    for (std::size_t r = 0; r < model_.size(); ++r) {
        const FileItem& item = model_.item_at(r);
        auto* row = new FileRow(QStringList{display_name(qstr(item.name)), qstr(type_label_for(item.extension)),
                                            qstr(format_size(item.size)), date_text(item.modified_at)},
                                model_, model_.key_at(r));
        row->setIcon(NAME_COLUMN, row_icon(item.kind, model_.ticked_at(r)));
        const QString tip = tooltips(row->text(TYPE_COLUMN));
        for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
            row->setTextAlignment(c, COLUMNS[c].alignment);
            if (!tip.isEmpty()) row->setToolTip(c, tip);
        }
        rows.push_back(row);
    }
    tree_->addTopLevelItems(rows);
}

// A type label too long for its column is cut with an ellipsis; the whole
// label is then the row's tooltip. Labels are few, so each is measured once.
FileTable::TypeTooltips FileTable::type_tooltips() const
{
    // Qt's common style insets cell text by this metric plus one pixel on each side. With a metric
    // of 2 and a column of 140, 134 px are left: a label of 134 fits and one of 135 gets a
    // tooltip.
    const int margin = tree_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree_) + 1;
    const int room = tree_->header()->sectionSize(TYPE_COLUMN) - 2 * margin;
    // The returned function keeps the width it was made with and its own cache of measured labels.
    // It is good for one pass; after the type column changes width a new one is needed.
    return [room, metrics = QFontMetrics(tree_->font()), known = std::map<QString, QString>()](
               const QString& label) mutable {
        auto it = known.find(label);
        if (it == known.end()) {
            // A label that fits is stored with an empty string, so it is not measured again
            // either.
            it = known.emplace(label, metrics.horizontalAdvance(label) > room ? label : QString()).first;
        }
        return it->second;
    };
}

void FileTable::update_type_tooltips()
{
    TypeTooltips tooltips = type_tooltips();
    // Tooltips are not drawn: nothing needs to hear of the change (see set_all_row_images).
    const QSignalBlocker quiet(tree_->model());
    for (int r = 0; r < tree_->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = tree_->topLevelItem(r);
        const QString tip = tooltips(row->text(TYPE_COLUMN));
        // All columns of a row carry the same tip, so checking one is enough. While the column is
        // dragged, most passes can then skip rows whose label still fits or is still cut.
        if (row->toolTip(TYPE_COLUMN) == tip) continue;
        for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) row->setToolTip(c, tip);
    }
}

void FileTable::toggle_row(int row)
{
    // Rows outside the model are ignored, without a callback.
    if (row < 0 || static_cast<std::size_t>(row) >= model_.size()) return;
    model_.toggle(model_.item_at(static_cast<std::size_t>(row)).path);
    set_row_image(row);
    if (on_selection_change_) on_selection_change_();
}

void FileTable::set_row_image(int row)
{
    QTreeWidgetItem* item = tree_->topLevelItem(row);
    // A negative row finds no item, so the check returns before the cast could turn it into a huge
    // number.
    if (!item || static_cast<std::size_t>(row) >= model_.size()) return;
    const auto r = static_cast<std::size_t>(row);
    item->setIcon(NAME_COLUMN, row_icon(model_.item_at(r).kind, model_.ticked_at(r)));
}

// Rows share icons: each pair of kind and tick state is rendered on first use and kept, so
// repainting many ticks costs lookups, not new pictures.
const QIcon& FileTable::row_icon(FileKind kind, bool checked)
{
    const auto key = std::make_pair(kind, checked);
    auto it = icon_cache_.find(key);
    if (it == icon_cache_.end()) {
        const QPixmap pixmap = QPixmap::fromImage(icons_.row_photo(kind, checked));
        QIcon icon;
        // The same pixmap when selected, so the style does not tint the badge.
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Selected);
        it = icon_cache_.emplace(key, icon).first;
    }
    return it->second;
}

void FileTable::on_tree_selection()
{
    if (restoring_focus_) return;
    // A cleared selection has no focused item, so it does not ask for a preview.
    if (const auto item = focused_item(); item && on_preview_) on_preview_(*item);
}

// The state is stored so that refresh_texts can show the same message in another language. The
// label is resized to its text before it is centred, and raised because the tree is a sibling that
// could cover it.
void FileTable::show_placeholder(Placeholder state)
{
    placeholder_state_ = state;
    if (state == Placeholder::Hidden) {
        placeholder_->hide();
        return;
    }
    placeholder_->setText(
        get_i18n().tq(state == Placeholder::Folder ? "table.emptyFolder" : "table.noFiles"));
    placeholder_->adjustSize();
    place_placeholder();
    placeholder_->show();
    placeholder_->raise();
}

void FileTable::place_placeholder()
{
    QRect box = placeholder_->geometry();
    box.moveCenter(tree_->geometry().center());
    placeholder_->setGeometry(box);
}

void FileTable::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    place_placeholder();
}

// Gives the name column the width the others leave. With a viewport of 900 and others of 140, 90
// and 140 it gets 530; with 500 only 130 would remain, so a minimum of 220 wins and the table
// scrolls sideways.
void FileTable::fit_columns()
{
    // Resizing a section can bring events that lead back here; the flag lets the outer call finish
    // alone.
    if (fitting_columns_) return;
    fitting_columns_ = true;
    QHeaderView* header = tree_->header();
    int others = 0;
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        if (c != NAME_COLUMN) others += header->sectionSize(c);
    }
    const int width = std::max(minimum_[NAME_COLUMN], tree_->viewport()->width() - others);
    if (header->sectionSize(NAME_COLUMN) != width) header->resizeSection(NAME_COLUMN, width);
    fitting_columns_ = false;
}

void FileTable::keep_minimum_width(int column, int size)
{
    if (column < 0 || column >= static_cast<int>(COLUMNS.size())) return;
    // A type column dragged to 60 with a minimum of 90 is set to 90, and the nested call with 90
    // then does the work below.
    if (size < minimum_[static_cast<std::size_t>(column)]) {
        tree_->header()->resizeSection(column, minimum_[static_cast<std::size_t>(column)]);
        return;  // the resize above comes back here
    }
    // Whether a type label is cut depends on this width, so the tooltips are worked out anew.
    if (column == TYPE_COLUMN) update_type_tooltips();
    // The name column is left out because fit_columns is what resizes it.
    if (column != NAME_COLUMN) fit_columns();
}

// Events of the viewport are only observed: the result is false, so the view still handles them.
// On a press over the tick box the toggle therefore comes before the row is selected and its
// preview asked for.
bool FileTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != tree_->viewport()) return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        fit_columns();
    } else if (event->type() == QEvent::MouseButtonPress) {
        // The second press of a double click also arrives here, before its
        // double-click event, so each press toggles once. The view then
        // handles the press as usual and selects the row.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPoint pos = mouse->position().toPoint();
            const QModelIndex index = tree_->indexAt(pos);
            if (index.isValid()) {
                // The distance is taken from the name cell's left edge, whichever column was hit,
                // so the tick area moves along when the table is scrolled sideways.
                const QRect cell = tree_->visualRect(index.siblingAtColumn(NAME_COLUMN));
                if (pos.x() - cell.left() <= CHECK_HIT_WIDTH) toggle_row(index.row());
            }
        }
    }
    return false;
}

}  // namespace tarnfold

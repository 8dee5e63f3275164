#include "tarnfold/ui/file_table.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <numeric>
#include <tuple>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

constexpr int ROW_HEIGHT = 40;
constexpr int PLACEHOLDER_FONT_SIZE = 13;
constexpr int ID_ROLE = Qt::UserRole;

struct Column {
    const char* key;
    const char* heading_key;
    int width;
    int minimum;
    Qt::Alignment alignment;
};

const std::array<Column, 4> COLUMNS{{
    {"name", "table.name", 420, 220, Qt::AlignLeft | Qt::AlignVCenter},
    {"type", "table.type", 140, 90, Qt::AlignLeft | Qt::AlignVCenter},
    {"size", "table.size", 90, 70, Qt::AlignRight | Qt::AlignVCenter},
    {"date", "table.date", 140, 110, Qt::AlignLeft | Qt::AlignVCenter},
}};
constexpr int NAME_COLUMN = 0;
constexpr int DATE_COLUMN = 3;

// Rows of a fixed height, and no focus frame drawn over a cell.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ROW_HEIGHT};
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

// Sort key of one item, in the order of comparison of each column.
struct SortKey {
    std::u32string name;
    std::u32string type;
    std::int64_t size;
    double date;
};

// Lower case compared code point by code point.
std::u32string lowered(const std::string& text)
{
    return qstr(text).toLower().toStdU32String();
}

bool key_less(int column, const SortKey& a, const SortKey& b)
{
    switch (column) {
    case 1: return std::tie(a.type, a.name) < std::tie(b.type, b.name);
    case 2: return std::tie(a.size, a.name) < std::tie(b.size, b.name);
    case 3: return std::tie(a.date, a.name) < std::tie(b.date, b.name);
    default: return a.name < b.name;
    }
}

QString date_text(double modified_at)
{
    return modified_at == 0.0 ? QStringLiteral("—") : qstr(format_modified(modified_at));
}

}  // namespace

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
    tree_->setIconSize(QSize(CHECK_SIZE + CHECK_ICON_GAP + ICON_SIZE + ICON_TEXT_GAP,
                             std::max(CHECK_SIZE, ICON_SIZE)));
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selection marks the row; the view draws no focus frame over it.
    tree_->setAllColumnsShowFocus(false);
    tree_->setSortingEnabled(false);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QHeaderView* header = tree_->header();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(
        std::min_element(COLUMNS.begin(), COLUMNS.end(), [](const Column& a, const Column& b) {
            return a.minimum < b.minimum;
        })->minimum);
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        // The name column takes whatever width the others leave (fit_columns).
        header->setSectionResizeMode(c, c == NAME_COLUMN ? QHeaderView::Fixed
                                                         : QHeaderView::Interactive);
        header->resizeSection(c, c == DATE_COLUMN ? date_column_width() : COLUMNS[c].width);
        tree_->headerItem()->setTextAlignment(c, COLUMNS[c].alignment);
    }
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { sort_by(column); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int size) { keep_minimum_width(column, size); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { on_tree_selection(); });
    tree_->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tree_);

    placeholder_ = new QLabel(this);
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

const std::string& FileTable::sort_column() const
{
    static const std::array<std::string, 4> keys{COLUMNS[0].key, COLUMNS[1].key, COLUMNS[2].key,
                                                 COLUMNS[3].key};
    return keys[static_cast<std::size_t>(sort_column_)];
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

void FileTable::set_items(const std::vector<FileItem>& items)
{
    tree_->clear();
    rows_.clear();
    items_.clear();
    index_of_.clear();
    ticked_.clear();

    if (items.empty()) {
        show_placeholder(Placeholder::Empty);
        if (on_selection_change_) on_selection_change_();
        return;
    }

    show_placeholder(Placeholder::Hidden);
    for (const FileItem& item : items) {
        const std::string id = path_to_utf8(item.path);
        // A repeated path replaces the earlier item in its place.
        if (auto it = index_of_.find(id); it != index_of_.end()) {
            items_[it->second] = item;
        } else {
            index_of_.emplace(id, items_.size());
            items_.push_back(item);
        }
    }
    update_headings();
    rebuild_rows();
    if (on_selection_change_) on_selection_change_();
}

std::vector<FileItem> FileTable::selected_items() const
{
    std::vector<FileItem> result;
    for (int r = 0; r < tree_->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = tree_->topLevelItem(r);
        const FileItem* item = item_for(row);
        if (item && ticked_.count(row->data(NAME_COLUMN, ID_ROLE).toString().toStdString())) {
            result.push_back(*item);
        }
    }
    return result;
}

std::optional<FileItem> FileTable::focused_item() const
{
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    if (const FileItem* item = item_for(selected.front())) return *item;
    return std::nullopt;
}

void FileTable::select_all()
{
    for (int r = 0; r < tree_->topLevelItemCount(); ++r) {
        const std::string id =
            tree_->topLevelItem(r)->data(NAME_COLUMN, ID_ROLE).toString().toStdString();
        ticked_.insert(id);
        set_row_image(id);
    }
    if (on_selection_change_) on_selection_change_();
}

void FileTable::clear_checks()
{
    const std::set<std::string> previous = std::move(ticked_);
    ticked_.clear();
    for (const std::string& id : previous) set_row_image(id);
    if (on_selection_change_) on_selection_change_();
}

void FileTable::refresh_texts()
{
    update_headings();
    show_placeholder(placeholder_state_);
    // The rebuild leaves no row selected; the preview keeps its last content.
    if (!items_.empty()) rebuild_rows();
}

void FileTable::sort_by(int column)
{
    if (items_.empty() || column < 0 || column >= static_cast<int>(COLUMNS.size())) return;
    if (column == sort_column_) {
        descending_ = !descending_;
    } else {
        sort_column_ = column;
        descending_ = false;
    }

    std::optional<std::string> remembered;
    if (const auto selected = tree_->selectedItems(); !selected.isEmpty()) {
        remembered = selected.front()->data(NAME_COLUMN, ID_ROLE).toString().toStdString();
    }
    update_headings();
    rebuild_rows();
    if (remembered) {
        if (auto it = rows_.find(*remembered); it != rows_.end()) {
            // Selecting it again asks for its preview again.
            tree_->setCurrentItem(it->second);
            tree_->scrollToItem(it->second);
        }
    }
}

void FileTable::update_headings()
{
    QTreeWidgetItem* header = tree_->headerItem();
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        QString text = get_i18n().tq(COLUMNS[c].heading_key);
        if (c == sort_column_) text += descending_ ? QStringLiteral(" ▼") : QStringLiteral(" ▲");
        header->setText(c, text);
    }
}

void FileTable::rebuild_rows()
{
    std::vector<SortKey> keys;
    keys.reserve(items_.size());
    for (const FileItem& item : items_) {
        keys.push_back({lowered(item.name), lowered(item.type_label), item.size, item.modified_at});
    }
    std::vector<std::size_t> order(items_.size());
    std::iota(order.begin(), order.end(), 0);
    const int column = sort_column_;
    // Descending compares the other way round, so equal keys keep their stored order.
    if (descending_) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return key_less(column, keys[b], keys[a]);
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return key_less(column, keys[a], keys[b]);
        });
    }

    tree_->clear();
    rows_.clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(order.size()));
    for (std::size_t index : order) {
        const FileItem& item = items_[index];
        const std::string id = path_to_utf8(item.path);
        auto* row = new QTreeWidgetItem(QStringList{
            qstr(item.name), qstr(type_label_for(item.extension)), qstr(format_size(item.size)),
            date_text(item.modified_at)});
        row->setData(NAME_COLUMN, ID_ROLE, qstr(id));
        row->setIcon(NAME_COLUMN, row_icon(item.kind, ticked_.count(id) > 0));
        for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
            row->setTextAlignment(c, COLUMNS[c].alignment);
        }
        rows.push_back(row);
        rows_.emplace(id, row);
    }
    tree_->addTopLevelItems(rows);
}

void FileTable::toggle(const std::string& id)
{
    if (!ticked_.erase(id)) ticked_.insert(id);
    set_row_image(id);
    if (on_selection_change_) on_selection_change_();
}

void FileTable::set_row_image(const std::string& id)
{
    const auto item = index_of_.find(id);
    const auto row = rows_.find(id);
    if (item == index_of_.end() || row == rows_.end()) return;
    row->second->setIcon(NAME_COLUMN,
                         row_icon(items_[item->second].kind, ticked_.count(id) > 0));
}

const QIcon& FileTable::row_icon(const std::string& kind, bool checked)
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
    if (const auto item = focused_item(); item && on_preview_) on_preview_(*item);
}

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

// 140 px holds a date at one pixel per point; where points are larger (13 pt
// is 17 px at 96 DPI) the column widens so dates are not cut short.
int FileTable::date_column_width() const
{
    tree_->ensurePolished();
    const int text = QFontMetrics(tree_->font()).horizontalAdvance(QStringLiteral("00/00/0000 00:00"));
    return std::max(COLUMNS[DATE_COLUMN].width, text + 20);
}

void FileTable::fit_columns()
{
    if (fitting_columns_) return;
    fitting_columns_ = true;
    QHeaderView* header = tree_->header();
    int others = 0;
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        if (c != NAME_COLUMN) others += header->sectionSize(c);
    }
    const int width = std::max(COLUMNS[NAME_COLUMN].minimum, tree_->viewport()->width() - others);
    if (header->sectionSize(NAME_COLUMN) != width) header->resizeSection(NAME_COLUMN, width);
    fitting_columns_ = false;
}

void FileTable::keep_minimum_width(int column, int size)
{
    if (column < 0 || column >= static_cast<int>(COLUMNS.size())) return;
    if (size < COLUMNS[column].minimum) {
        tree_->header()->resizeSection(column, COLUMNS[column].minimum);
        return;  // the resize above comes back here
    }
    if (column != NAME_COLUMN) fit_columns();
}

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
                const QModelIndex name_cell = index.siblingAtColumn(NAME_COLUMN);
                const QRect cell = tree_->visualRect(name_cell);
                if (pos.x() - cell.left() <= CHECK_HIT_WIDTH) {
                    toggle(name_cell.data(ID_ROLE).toString().toStdString());
                }
            }
        }
    }
    return false;
}

int FileTable::row_count() const
{
    return tree_->topLevelItemCount();
}

QString FileTable::heading_text(int column) const
{
    return tree_->headerItem()->text(column);
}

QString FileTable::cell_text(int row, int column) const
{
    const QTreeWidgetItem* item = tree_->topLevelItem(row);
    return item ? item->text(column) : QString();
}

QStringList FileTable::displayed_names() const
{
    QStringList names;
    for (int r = 0; r < tree_->topLevelItemCount(); ++r) {
        names << tree_->topLevelItem(r)->text(NAME_COLUMN);
    }
    return names;
}

QRect FileTable::name_cell_rect(int row) const
{
    return tree_->visualRect(tree_->model()->index(row, NAME_COLUMN));
}

QWidget* FileTable::viewport() const
{
    return tree_->viewport();
}

const FileItem* FileTable::item_for(const QTreeWidgetItem* row) const
{
    if (!row) return nullptr;
    const auto it = index_of_.find(row->data(NAME_COLUMN, ID_ROLE).toString().toStdString());
    return it == index_of_.end() ? nullptr : &items_[it->second];
}

}  // namespace tarnfold

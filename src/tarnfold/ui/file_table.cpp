// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/file_table.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <set>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

constexpr int ROW_HEIGHT = 40;
constexpr int PLACEHOLDER_FONT_SIZE = 13;

struct Column {
    const char* heading_key;
    int width;
    int minimum;
    Qt::Alignment alignment;
};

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

// The table draws the keyboard focus itself: a ring in the accent colour
// around the whole current row while the table has the focus.
class FileTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QTreeWidget::drawRow(painter, option, index);
        if (!hasFocus() || !currentIndex().isValid() || index.row() != currentIndex().row()) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen{QColor(ACCENT)};
        pen.setWidth(FOCUS_RING_WIDTH);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const qreal half = FOCUS_RING_WIDTH / 2.0;
        QRectF row(option.rect);
        row.setLeft(0);
        row.setRight(viewport()->width());
        painter->drawRoundedRect(row.adjusted(half, half, -half, -half), 4, 4);
        painter->restore();
    }

    // The ring spans every cell of the row, so whole rows are drawn again.
    void focusInEvent(QFocusEvent* event) override
    {
        QTreeWidget::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QTreeWidget::focusOutEvent(event);
        viewport()->update();
    }
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        QTreeWidget::currentChanged(current, previous);
        viewport()->update();
    }
};

std::function<void(const std::filesystem::path&)>& folder_opener()
{
    static std::function<void(const std::filesystem::path&)> opener;
    return opener;
}

// A row that knows its item's key in the model: a sort moves the rows into
// the model's order, with their ticks and tooltips, instead of rebuilding them.
class FileRow : public QTreeWidgetItem {
public:
    FileRow(const QStringList& texts, const FileTableModel& model, std::size_t key)
        : QTreeWidgetItem(texts), model_(model), key_(key)
    {
    }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        return model_.row_of_key(key_) < model_.row_of_key(static_cast<const FileRow&>(other).key_);
    }

private:
    const FileTableModel& model_;
    std::size_t key_;
};

}  // namespace

void set_folder_opener(std::function<void(const std::filesystem::path& folder)> opener)
{
    folder_opener() = std::move(opener);
}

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

    tree_ = new FileTree(this);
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
    tree_->setIconSize(QSize(CHECK_SIZE + CHECK_ICON_GAP + ICON_SIZE + ICON_TEXT_GAP,
                             std::max(CHECK_SIZE, ICON_SIZE)));
    // Several rows may be selected (Ctrl+A, Shift and Ctrl with a click)
    // for Space and the row menu; the current one is previewed.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
        minimum_[static_cast<std::size_t>(c)] = COLUMNS[c].minimum;
        // The name column takes whatever width the others leave, and the
        // type column what its labels need while the name keeps its own
        // minimum (fit_columns).
        header->setSectionResizeMode(c, c == NAME_COLUMN || c == TYPE_COLUMN ? QHeaderView::Fixed
                                                                              : QHeaderView::Interactive);
        header->resizeSection(c, COLUMNS[c].width);
        tree_->headerItem()->setTextAlignment(c, COLUMNS[c].alignment);
    }
    // 140 px holds a date at one pixel per point; where points are larger
    // (13 pt is 17 px at 96 DPI) the column widens so dates are not cut short.
    tree_->ensurePolished();
    const int date_text =
        QFontMetrics(tree_->font()).horizontalAdvance(QStringLiteral("00/00/0000 00:00")) + 20;
    header->resizeSection(DATE_COLUMN, std::max(COLUMNS[DATE_COLUMN].width, date_text));

    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { sort_by(column); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int size) { keep_minimum_width(column, size); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { on_tree_selection(); });
    // Keys move the current row before or after they change the selection.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { on_tree_selection(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { preview_current(); });
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { show_row_menu(at); });
    tree_->installEventFilter(this);
    tree_->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tree_);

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
    tree_->removeEventFilter(this);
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

void FileTable::set_items(const std::vector<FileItem>& items)
{
    tree_->clear();
    last_current_ = nullptr;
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

std::vector<FileItem> FileTable::selected_items() const
{
    return model_.ticked_items();
}

std::optional<FileItem> FileTable::focused_item() const
{
    QTreeWidgetItem* current = tree_->currentItem();
    if (!current || !current->isSelected()) return std::nullopt;
    const int row = tree_->indexOfTopLevelItem(current);
    if (row < 0 || static_cast<std::size_t>(row) >= model_.size()) return std::nullopt;
    return model_.item_at(static_cast<std::size_t>(row));
}

std::vector<int> FileTable::chosen_rows() const
{
    std::set<int> rows;
    for (QTreeWidgetItem* item : tree_->selectedItems()) rows.insert(tree_->indexOfTopLevelItem(item));
    if (QTreeWidgetItem* current = tree_->currentItem()) rows.insert(tree_->indexOfTopLevelItem(current));
    std::vector<int> valid;
    for (int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < model_.size()) valid.push_back(row);
    }
    return valid;
}

void FileTable::set_ticks(const std::vector<int>& rows, bool ticked)
{
    bool changed = false;
    for (int row : rows) {
        const auto r = static_cast<std::size_t>(row);
        if (model_.ticked_at(r) == ticked) continue;
        model_.toggle(model_.item_at(r).path);
        set_row_image(row);
        changed = true;
    }
    if (changed && on_selection_change_) on_selection_change_();
}

void FileTable::toggle_chosen()
{
    const std::vector<int> rows = chosen_rows();
    if (rows.empty()) return;
    // Mixed rows all follow the current one, as a file manager's do.
    const int current = tree_->currentItem() ? tree_->indexOfTopLevelItem(tree_->currentItem()) : rows.front();
    const bool ticked = current >= 0 && static_cast<std::size_t>(current) < model_.size()
                            ? model_.ticked_at(static_cast<std::size_t>(current))
                            : model_.ticked_at(static_cast<std::size_t>(rows.front()));
    set_ticks(rows, !ticked);
}

void FileTable::preview_current()
{
    QTreeWidgetItem* current = tree_->currentItem();
    if (!current) return;
    if (!current->isSelected()) {
        // Selecting it previews it.
        tree_->setCurrentItem(current, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    if (const auto item = focused_item(); item && on_preview_) on_preview_(*item);
}

void FileTable::show_row_menu(const QPoint& at)
{
    // A right click selected the row under the pointer; the Menu key opens
    // the menu of the current row, under it.
    QPoint where = at;
    if (!tree_->indexAt(at).isValid()) {
        QTreeWidgetItem* current = tree_->currentItem();
        if (!current) return;
        where = tree_->visualItemRect(current).bottomLeft();
    }
    const std::vector<int> rows = chosen_rows();
    if (rows.empty()) return;
    std::vector<std::filesystem::path> paths;
    bool any_ticked = false, any_unticked = false;
    for (int row : rows) {
        const auto r = static_cast<std::size_t>(row);
        paths.push_back(model_.item_at(r).path);
        (model_.ticked_at(r) ? any_ticked : any_unticked) = true;
    }

    auto& i18n = get_i18n();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [&](const char* name, const char* key, bool enabled, std::function<void()> act) {
        QAction* action = menu->addAction(i18n.tq(key));
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, std::move(act));
    };
    add("tickAction", "table.tick", any_unticked, [this, rows] { set_ticks(rows, true); });
    add("untickAction", "table.untick", any_ticked, [this, rows] { set_ticks(rows, false); });
    menu->addSeparator();
    const std::filesystem::path folder = paths.front().parent_path();
    add("openFolderAction", "table.openFolder", true, [folder] {
        if (folder_opener()) folder_opener()(folder);
        else QDesktopServices::openUrl(QUrl::fromLocalFile(path_to_qstring(folder)));
    });
    add("copyPathAction", paths.size() == 1 ? "table.copyPath" : "table.copyPaths", true, [paths] {
        QStringList lines;
        for (const auto& path : paths) lines << QDir::toNativeSeparators(path_to_qstring(path));
        QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    });
    menu->popup(tree_->viewport()->mapToGlobal(where));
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

std::vector<std::filesystem::path> FileTable::tick(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> found;
    for (const auto& path : paths) {
        const auto row = model_.row_of(path);
        if (!row) continue;
        found.push_back(path);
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
    rebuild_rows();
    if (!focused) return;
    restoring_focus_ = true;
    focus(focused->path);
    restoring_focus_ = false;
}

void FileTable::sort_by(int column)
{
    const std::optional<FileItem> focused = focused_item();
    if (!model_.sort_by(column)) return;
    update_headings();
    tree_->invisibleRootItem()->sortChildren(NAME_COLUMN, Qt::AscendingOrder);
    if (!focused) return;
    // The selection moved with its row; selecting the row again asks for
    // its preview again.
    restoring_focus_ = true;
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
        minimum = std::max(COLUMNS[c].minimum, heading_width(c));
        if (c != NAME_COLUMN && view->sectionSize(c) < minimum) view->resizeSection(c, minimum);
    }
    fit_columns();
}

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

void FileTable::rebuild_rows()
{
    tree_->clear();
    last_current_ = nullptr;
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
    type_needed_ = type_width_needed();
    fit_columns();
}

int FileTable::type_width_needed() const
{
    const int margin = tree_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree_) + 1;
    const QFontMetrics metrics(tree_->font());
    std::set<QString> labels;
    for (int r = 0; r < tree_->topLevelItemCount(); ++r) labels.insert(tree_->topLevelItem(r)->text(TYPE_COLUMN));
    int widest = 0;
    for (const QString& label : labels) widest = std::max(widest, metrics.horizontalAdvance(label));
    return widest + 2 * margin + 1;
}

// A type label too long for its column is cut with an ellipsis; the whole
// label is then the row's tooltip. Labels are few, so each is measured once.
FileTable::TypeTooltips FileTable::type_tooltips() const
{
    const int margin = tree_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree_) + 1;
    const int room = tree_->header()->sectionSize(TYPE_COLUMN) - 2 * margin;
    return [room, metrics = QFontMetrics(tree_->font()), known = std::map<QString, QString>()](
               const QString& label) mutable {
        auto it = known.find(label);
        if (it == known.end()) {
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
        if (row->toolTip(TYPE_COLUMN) == tip) continue;
        for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) row->setToolTip(c, tip);
    }
}

void FileTable::toggle_row(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= model_.size()) return;
    model_.toggle(model_.item_at(static_cast<std::size_t>(row)).path);
    set_row_image(row);
    if (on_selection_change_) on_selection_change_();
}

void FileTable::set_row_image(int row)
{
    QTreeWidgetItem* item = tree_->topLevelItem(row);
    if (!item || static_cast<std::size_t>(row) >= model_.size()) return;
    const auto r = static_cast<std::size_t>(row);
    item->setIcon(NAME_COLUMN, row_icon(model_.item_at(r).kind, model_.ticked_at(r)));
}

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
    // A row is previewed when it becomes the current one and is selected,
    // whichever of the two happens last; selecting more rows (Ctrl+A) does
    // not ask again.
    const QTreeWidgetItem* current = tree_->currentItem();
    const bool selected = current && current->isSelected();
    const bool again = current == last_current_ && last_current_selected_;
    last_current_ = current;
    last_current_selected_ = selected;
    if (restoring_focus_ || !selected || again) return;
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

void FileTable::fit_columns()
{
    if (fitting_columns_) return;
    fitting_columns_ = true;
    QHeaderView* header = tree_->header();
    const int room = tree_->viewport()->width();
    // The type labels are whole while the name keeps its minimum; narrower
    // than that, a cut label shows whole in its tooltip.
    const int sized = header->sectionSize(FileTableModel::SIZE) + header->sectionSize(DATE_COLUMN);
    const int wanted = std::max(COLUMNS[TYPE_COLUMN].width, type_needed_);
    const int type = std::max(minimum_[TYPE_COLUMN], std::min(wanted, room - sized - minimum_[NAME_COLUMN]));
    if (header->sectionSize(TYPE_COLUMN) != type) header->resizeSection(TYPE_COLUMN, type);
    int others = 0;
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        if (c != NAME_COLUMN) others += header->sectionSize(c);
    }
    const int width = std::max(minimum_[NAME_COLUMN], room - others);
    if (header->sectionSize(NAME_COLUMN) != width) header->resizeSection(NAME_COLUMN, width);
    fitting_columns_ = false;
}

void FileTable::keep_minimum_width(int column, int size)
{
    if (column < 0 || column >= static_cast<int>(COLUMNS.size())) return;
    if (size < minimum_[static_cast<std::size_t>(column)]) {
        tree_->header()->resizeSection(column, minimum_[static_cast<std::size_t>(column)]);
        return;  // the resize above comes back here
    }
    if (column == TYPE_COLUMN) update_type_tooltips();
    if (column != NAME_COLUMN) fit_columns();
}

bool FileTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
        if (key->key() == Qt::Key_Space) {
            toggle_chosen();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            preview_current();
            return true;
        }
        return false;
    }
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
                const QRect cell = tree_->visualRect(index.siblingAtColumn(NAME_COLUMN));
                if (pos.x() - cell.left() <= CHECK_HIT_WIDTH) toggle_row(index.row());
            }
        }
    }
    return false;
}

}  // namespace tarnfold

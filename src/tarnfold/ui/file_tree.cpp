// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/file_tree.h"

#include <QHeaderView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <map>
#include <set>

#include "tarnfold/i18n.h"
#include "tarnfold/preview/file_icon_service.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {

namespace {

constexpr int ROW_HEIGHT = 40;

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

}  // namespace

FileTree::FileTree(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("fileTree"));
    set_style(this, "Files.Treeview");
    set_style(header(), "Files.Treeview.Heading");
    // The box around the table draws the one border.
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QTreeView { border: none; }"));
    setColumnCount(static_cast<int>(COLUMNS.size()));
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setItemDelegate(new RowDelegate(this));
    setIconSize(QSize(CHECK_SIZE + CHECK_ICON_GAP + ICON_SIZE + ICON_TEXT_GAP,
                             std::max(CHECK_SIZE, ICON_SIZE)));
    // Several rows may be selected (Ctrl+A, Shift and Ctrl with a click)
    // for Space and the row menu; the current one is previewed.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The selection marks the row; the view draws no focus frame over it.
    setAllColumnsShowFocus(false);
    setSortingEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QHeaderView* header = this->header();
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
        headerItem()->setTextAlignment(c, COLUMNS[c].alignment);
    }
    // 140 px holds a date at one pixel per point; where points are larger
    // (13 pt is 17 px at 96 DPI) the column widens so dates are not cut short.
    ensurePolished();
    const int date_text =
        QFontMetrics(font()).horizontalAdvance(QStringLiteral("00/00/0000 00:00")) + 20;
    header->resizeSection(DATE_COLUMN, std::max(COLUMNS[DATE_COLUMN].width, date_text));

    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int size) { keep_minimum_width(column, size); });
}

FileTree::~FileTree()
{
    // The header outlives this object's members; it may not call back.
    disconnect(header(), nullptr, this, nullptr);
}

Qt::Alignment FileTree::alignment(int column)
{
    return COLUMNS[static_cast<std::size_t>(column)].alignment;
}

void FileTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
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
void FileTree::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void FileTree::focusOutEvent(QFocusEvent* event)
{
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

void FileTree::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeWidget::currentChanged(current, previous);
    viewport()->update();
}

void FileTree::set_headings(int sort_column, bool descending)
{
    QTreeWidgetItem* headings = headerItem();
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        QString text = get_i18n().tq(COLUMNS[c].heading_key);
        if (c == sort_column) {
            text += descending ? QStringLiteral(" ▼") : QStringLiteral(" ▲");
        }
        headings->setText(c, text);
    }
    // A heading is never cut, whichever column carries the arrow: columns
    // whose heading needs more than their own width grow to fit it.
    QHeaderView* view = header();
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        auto& minimum = minimum_[static_cast<std::size_t>(c)];
        minimum = std::max(COLUMNS[c].minimum, heading_width(c));
        if (c != NAME_COLUMN && view->sectionSize(c) < minimum) view->resizeSection(c, minimum);
    }
    fit_columns();
}

int FileTree::heading_width(int column) const
{
    QHeaderView* header = this->header();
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

void FileTree::fit_type_labels()
{
    type_needed_ = type_width_needed();
    fit_columns();
}

int FileTree::type_width_needed() const
{
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QFontMetrics metrics(font());
    std::set<QString> labels;
    for (int r = 0; r < topLevelItemCount(); ++r) labels.insert(topLevelItem(r)->text(TYPE_COLUMN));
    int widest = 0;
    for (const QString& label : labels) widest = std::max(widest, metrics.horizontalAdvance(label));
    return widest + 2 * margin + 1;
}

// A type label too long for its column is cut with an ellipsis; the whole
// label is then the row's tooltip. Labels are few, so each is measured once.
FileTree::TypeTooltips FileTree::type_tooltips() const
{
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int room = header()->sectionSize(TYPE_COLUMN) - 2 * margin;
    return [room, metrics = QFontMetrics(font()), known = std::map<QString, QString>()](
               const QString& label) mutable {
        auto it = known.find(label);
        if (it == known.end()) {
            it = known.emplace(label, metrics.horizontalAdvance(label) > room ? label : QString()).first;
        }
        return it->second;
    };
}

void FileTree::update_type_tooltips()
{
    TypeTooltips tooltips = type_tooltips();
    // Tooltips are not drawn: nothing needs to hear of the change (see
    // FileTable::set_all_row_images).
    const QSignalBlocker quiet(model());
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = topLevelItem(r);
        const QString tip = tooltips(row->text(TYPE_COLUMN));
        if (row->toolTip(TYPE_COLUMN) == tip) continue;
        for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) row->setToolTip(c, tip);
    }
}

void FileTree::fit_columns()
{
    if (fitting_columns_) return;
    fitting_columns_ = true;
    QHeaderView* header = this->header();
    const int room = viewport()->width();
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

void FileTree::keep_minimum_width(int column, int size)
{
    if (column < 0 || column >= static_cast<int>(COLUMNS.size())) return;
    if (size < minimum_[static_cast<std::size_t>(column)]) {
        header()->resizeSection(column, minimum_[static_cast<std::size_t>(column)]);
        return;  // the resize above comes back here
    }
    if (column == TYPE_COLUMN) update_type_tooltips();
    if (column != NAME_COLUMN) fit_columns();
}

}  // namespace tarnfold

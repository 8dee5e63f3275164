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
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/file_tree.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Shows a folder's files in a tree widget and turns clicks, keys and menu choices into ticks,
// previews and sorts. Tree row r and model row r stand for the same file: rebuild_rows fills the
// tree in model order, and sort_by sorts the model first, then moves the rows to match. Ticks live
// in the model, so a change is made there, then drawn into the row's icon, then reported through
// on_selection_change_, which is about ticks and not highlighted rows. Previews are asked for by
// on_tree_selection, driven by the tree's signals, or directly by preview_current.
constexpr int PLACEHOLDER_FONT_SIZE = 13;
constexpr int NAME_COLUMN = FileTableModel::NAME;
constexpr int TYPE_COLUMN = FileTableModel::TYPE;

QString date_text(double modified_at)
{
    return modified_at == 0.0 ? QStringLiteral("—") : qstr(format_modified(modified_at));
}

// Returns a reference to one function-local object, so set_folder_opener can assign through it and
// the menu action sees whatever is set at the moment it is triggered.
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
        // Compares places in the model's current order, whatever column the tree asks about. The
        // cast holds because rebuild_rows puts nothing but FileRow objects into the tree.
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
    // The tree's own sorting is switched off in FileTree, so a heading click has to come here and
    // go through the model.
    connect(tree_->header(), &QHeaderView::sectionClicked, this, [this](int column) { sort_by(column); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { on_tree_selection(); });
    // Keys move the current row before or after they change the selection.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { on_tree_selection(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { preview_current(); });
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { show_row_menu(at); });
    // Key presses reach the tree itself, while mouse presses and resizes of the visible area reach
    // its viewport, so both need the filter; eventFilter tells them apart by the watched object.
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
    // The rows hold keys into the model's present contents, so they go before the model is
    // refilled.
    tree_->clear();
    // A new row could be allocated at a freed row's address. A stale pointer would then make
    // on_tree_selection take it for the row already previewed.
    last_current_ = nullptr;
    model_.set_items(items);
    if (model_.empty()) {
        show_placeholder(Placeholder::Empty);
    } else {
        show_placeholder(Placeholder::Hidden);
        update_headings();
        rebuild_rows();
    }
    // Reported for an empty list too, since the earlier ticks are gone either way.
    if (on_selection_change_) on_selection_change_();
}

std::vector<FileItem> FileTable::selected_items() const
{
    return model_.ticked_items();
}

std::optional<FileItem> FileTable::focused_item() const
{
    QTreeWidgetItem* current = tree_->currentItem();
    // The current row can be unselected, for instance after a Ctrl+click that deselects it;
    // nothing then counts as focused.
    if (!current || !current->isSelected()) return std::nullopt;
    const int row = tree_->indexOfTopLevelItem(current);
    if (row < 0 || static_cast<std::size_t>(row) >= model_.size()) return std::nullopt;
    return model_.item_at(static_cast<std::size_t>(row));
}

std::vector<int> FileTable::chosen_rows() const
{
    // The set sorts the rows and drops duplicates: selected rows 4 and 2 with current row 2 give
    // 2, 4.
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
        // toggle flips whatever it finds, so rows already in the wanted state must be skipped or
        // they would change the wrong way.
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
    // The first chosen row decides when there is no valid current row.
    const bool ticked = current >= 0 && static_cast<std::size_t>(current) < model_.size()
                            ? model_.ticked_at(static_cast<std::size_t>(current))
                            : model_.ticked_at(static_cast<std::size_t>(rows.front()));
    // With row 1 ticked, rows 2 and 3 unticked and row 2 current, all three are to be ticked:
    // set_ticks skips row 1, flips 2 and 3, and reports once.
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
    // The row is already current and selected, so no signal would come from selecting it again;
    // the callback is called directly, which lets Enter repeat a preview.
    if (const auto item = focused_item(); item && on_preview_) on_preview_(*item);
}

void FileTable::show_row_menu(const QPoint& at)
{
    // A right click selected the row under the pointer; the Menu key opens
    // the menu of the current row, under it.
    QPoint where = at;
    // Both this point and the rectangle used below are in viewport coordinates, which the last
    // line of the method maps to the screen.
    if (!tree_->indexAt(at).isValid()) {
        QTreeWidgetItem* current = tree_->currentItem();
        if (!current) return;
        where = tree_->visualItemRect(current).bottomLeft();
    }
    const std::vector<int> rows = chosen_rows();
    if (rows.empty()) return;
    std::vector<std::filesystem::path> paths;
    // A mixed choice sets both flags and enables both actions; rows in one state enable just the
    // action that would change them.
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
    // popup returns before anything is chosen, so each action captures its rows, folder or paths
    // by value.
    add("tickAction", "table.tick", any_unticked, [this, rows] { set_ticks(rows, true); });
    add("untickAction", "table.untick", any_ticked, [this, rows] { set_ticks(rows, false); });
    menu->addSeparator();
    // Several chosen rows still open one folder, that of the topmost.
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
    // Ticks change here, not the highlighted rows, and the change is reported even if every row
    // was ticked before.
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
    // The view heard nothing while signals were blocked, so it has to be told to repaint.
    tree_->viewport()->update();
}

std::vector<std::filesystem::path> FileTable::tick(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> found;
    for (const auto& path : paths) {
        const auto row = model_.row_of(path);
        if (!row) continue;
        // Added before the tick is checked, so a path that was already ticked is returned as well.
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
    // The signals this sends reach on_tree_selection, which asks for the preview unless
    // restoring_focus_ is set.
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    return true;
}

void FileTable::refresh_texts()
{
    update_headings();
    // Showing the same state again fetches its text in the new language and centres the label for
    // its new size.
    show_placeholder(placeholder_state_);
    if (model_.empty()) return;
    // The focused row stays marked; its preview, already shown, is not
    // asked for again.
    const std::optional<FileItem> focused = focused_item();
    // Cell texts are fixed when a row is built, so a new language needs new rows. Ticks survive
    // because they live in the model; of the highlighted rows, just the focused one is restored.
    rebuild_rows();
    if (!focused) return;
    // While this is set, on_tree_selection still records the current row and skips only the
    // callback, so later moves are compared with the right row.
    restoring_focus_ = true;
    focus(focused->path);
    restoring_focus_ = false;
}

void FileTable::sort_by(int column)
{
    // Must be read before the model is sorted: focused_item looks up the tree's row number in the
    // model, and until the rows have moved too that number would name another file.
    const std::optional<FileItem> focused = focused_item();
    if (!model_.sort_by(column)) return;
    update_headings();
    // The model's order already includes the direction, so this is ascending even for a descending
    // sort; DescendingOrder would reverse the rows against the model. The column is ignored by
    // FileRow's comparison.
    tree_->invisibleRootItem()->sortChildren(NAME_COLUMN, Qt::AscendingOrder);
    if (!focused) return;
    // The selection moved with its row; selecting the row again asks for
    // its preview again.
    restoring_focus_ = true;
    // Records the current row as unselected without a preview, so that focus below counts as a
    // fresh selection and does ask for one.
    tree_->clearSelection();
    restoring_focus_ = false;
    focus(focused->path);
}

void FileTable::update_headings()
{
    tree_->set_headings(model_.sort_column(), model_.descending());
}

void FileTable::rebuild_rows()
{
    tree_->clear();
    last_current_ = nullptr;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(model_.size()));
    // Measured against the type column's width at this moment, before the new labels are fitted.
    const FileTree::TypeTooltips tooltips = tree_->type_tooltips();
    // Filled before they join the tree, where every change would be announced.
    for (std::size_t r = 0; r < model_.size(); ++r) {
        const FileItem& item = model_.item_at(r);
        auto* row = new FileRow(QStringList{display_name(qstr(item.name)), qstr(type_label_for(item.extension)),
                                            qstr(format_size(item.size)), date_text(item.modified_at)},
                                model_, model_.key_at(r));
        row->setIcon(NAME_COLUMN, row_icon(item.kind, model_.ticked_at(r)));
        const QString tip = tooltips(row->text(TYPE_COLUMN));
        for (int c = 0; c < FileTree::COLUMN_COUNT; ++c) {
            row->setTextAlignment(c, FileTree::alignment(c));
            if (!tip.isEmpty()) row->setToolTip(c, tip);
        }
        rows.push_back(row);
    }
    tree_->addTopLevelItems(rows);
    // Needs the rows in place, since it measures their labels. If the type column changes width,
    // FileTree works the tooltips out again.
    tree_->fit_type_labels();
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
    // A negative or too large row gives no item, so the null test must come before the cast to an
    // unsigned type.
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
    // Entries of a std::map stay where they are when others are added, so the reference remains
    // valid as the cache grows.
    return it->second;
}

void FileTable::on_tree_selection()
{
    // A row is previewed when it becomes the current one and is selected,
    // whichever of the two happens last; selecting more rows (Ctrl+A) does
    // not ask again.
    const QTreeWidgetItem* current = tree_->currentItem();
    const bool selected = current && current->isSelected();
    // One key press can send both signals. If the first finds row 5 current and selected, it
    // previews and the second stops here; if the first finds it unselected, it only records that
    // and the second previews.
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
    // The label needs its final size before it is placed, because place_placeholder centres the
    // box it finds.
    placeholder_->adjustSize();
    place_placeholder();
    placeholder_->show();
    // The label and the tree are siblings that overlap, so it must be lifted above the tree to be
    // seen.
    placeholder_->raise();
}

void FileTable::place_placeholder()
{
    // The label is in no layout, so it is centred over the tree by hand, here and after each
    // resize.
    QRect box = placeholder_->geometry();
    box.moveCenter(tree_->geometry().center());
    placeholder_->setGeometry(box);
}

void FileTable::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    place_placeholder();
}

bool FileTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keys with Ctrl, Shift or Alt keep their usual meaning in the tree. The keypad modifier
        // is let through because the keypad's Enter carries it.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
        if (key->key() == Qt::Key_Space) {
            toggle_chosen();
            // Returning true keeps the key from the tree, which would otherwise act on it as well.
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
        // The name column takes up the width gained or lost, within the minimums FileTree keeps.
        tree_->fit_columns();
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
                // Measured from the cell's edge, not the viewport's, so it holds when the view is
                // scrolled sideways: scrolled by 30, cell.left() is -30 and a click at x 10 counts
                // as 40.
                if (pos.x() - cell.left() <= CHECK_HIT_WIDTH) toggle_row(index.row());
            }
        }
    }
    return false;
}

}  // namespace tarnfold

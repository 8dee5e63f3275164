// The chosen folder's files: a tick box and kind badge before each name,
// then type, size and date; headings sort, the single selection previews.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarnfold/models/file_item.h"
#include "tarnfold/services/file_icon_service.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnfold {

// Width of the click area at the left of a name cell that toggles the tick.
inline constexpr int CHECK_HIT_WIDTH = CHECK_SIZE + 16;

class FileTable : public QFrame {
public:
    FileTable(QWidget* parent, FileIconService& icons,
              std::function<void(const FileItem&)> on_preview,
              std::function<void()> on_selection_change, const QString& font_family);
    ~FileTable() override;

    // Replaces all rows and drops every tick; the sort column and direction stay.
    void set_items(const std::vector<FileItem>& items);
    // The ticked items, in display order.
    std::vector<FileItem> selected_items() const;
    // The item of the selected row.
    std::optional<FileItem> focused_item() const;
    void select_all();
    void clear_checks();
    void refresh_texts();

    // "name", "type", "size" or "date".
    const std::string& sort_column() const;
    bool descending() const { return descending_; }
    // "folder", "empty" or "hidden".
    const char* placeholder_state() const;

    // Inspection for tests.
    int row_count() const;
    QString heading_text(int column) const;
    QString cell_text(int row, int column) const;
    QStringList displayed_names() const;
    // The name cell of a row, in viewport coordinates.
    QRect name_cell_rect(int row) const;
    QTreeWidget* tree() const { return tree_; }
    QWidget* viewport() const;
    QLabel* placeholder() const { return placeholder_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Placeholder { Folder, Empty, Hidden };

    void sort_by(int column);
    void update_headings();
    void rebuild_rows();
    void toggle(const std::string& id);
    void set_row_image(const std::string& id);
    const QIcon& row_icon(const std::string& kind, bool checked);
    void on_tree_selection();
    void show_placeholder(Placeholder state);
    void place_placeholder();
    void fit_columns();
    int date_column_width() const;
    void keep_minimum_width(int column, int size);
    const FileItem* item_for(const QTreeWidgetItem* row) const;

    FileIconService& icons_;
    std::function<void(const FileItem&)> on_preview_;
    std::function<void()> on_selection_change_;

    QTreeWidget* tree_;
    QLabel* placeholder_;

    // Items under their path texts, in the order they were given.
    std::vector<FileItem> items_;
    std::unordered_map<std::string, std::size_t> index_of_;
    std::set<std::string> ticked_;
    std::unordered_map<std::string, QTreeWidgetItem*> rows_;
    int sort_column_ = 0;
    bool descending_ = false;
    Placeholder placeholder_state_ = Placeholder::Folder;
    // Icons wrap the service's cached images; one per kind and tick state.
    std::map<std::pair<std::string, bool>, QIcon> icon_cache_;
    bool fitting_columns_ = false;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The chosen folder's files: a tick box and kind badge before each name,
// then type, size and date; headings sort, the single selection previews.
// The rows, ticks and order live in FileTableModel, the columns in FileTree;
// this joins the two and gives the keys, the clicks and the row menu.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnfold/models/file_item.h"
#include "tarnfold/models/file_table_model.h"
#include "tarnfold/preview/file_icon_service.h"

class QLabel;
class QTreeWidgetItem;

namespace tarnfold {

class FileTree;

// Width of the click area at the left of a name cell that toggles the tick.
inline constexpr int CHECK_HIT_WIDTH = CHECK_SIZE + 16;

// What "Open the containing folder" runs: the desktop's file manager, or a
// stand-in that tests set; an empty function restores the default.
void set_folder_opener(std::function<void(const std::filesystem::path& folder)> opener);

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
    // The item of the row with the keyboard focus, when it is selected: the
    // one previewed.
    std::optional<FileItem> focused_item() const;
    void select_all();
    void clear_checks();
    void refresh_texts();

    // Ticks the rows of `paths` and reports one change; returns the paths
    // that have a row (others are ignored).
    std::vector<std::filesystem::path> tick(const std::vector<std::filesystem::path>& paths);
    // Selects the row of `path`, which asks for its preview; false when absent.
    bool focus(const std::filesystem::path& path);

    // "folder", "empty" or "hidden".
    const char* placeholder_state() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Placeholder { Folder, Empty, Hidden };

    void sort_by(int column);
    // The selected rows and the current one, in display order.
    std::vector<int> chosen_rows() const;
    // Ticks (or unticks) `rows` and reports one change.
    void set_ticks(const std::vector<int>& rows, bool ticked);
    // Space: the chosen rows take the opposite of the current row's tick.
    void toggle_chosen();
    // Enter and double-click: selects the current row and asks for its preview.
    void preview_current();
    void show_row_menu(const QPoint& at);
    void update_headings();
    void rebuild_rows();
    void toggle_row(int row);
    void set_row_image(int row);
    void set_all_row_images();
    const QIcon& row_icon(FileKind kind, bool checked);
    void on_tree_selection();
    void show_placeholder(Placeholder state);
    void place_placeholder();

    FileIconService& icons_;
    std::function<void(const FileItem&)> on_preview_;
    std::function<void()> on_selection_change_;

    FileTree* tree_;
    QLabel* placeholder_;

    FileTableModel model_;
    Placeholder placeholder_state_ = Placeholder::Folder;
    // Icons wrap the service's cached images; one per kind and tick state.
    std::map<std::pair<FileKind, bool>, QIcon> icon_cache_;
    bool restoring_focus_ = false;  // a rebuild marks the focused row again, silently
    // The current row when the preview was last decided, compared, never read.
    const QTreeWidgetItem* last_current_ = nullptr;
    bool last_current_selected_ = false;
};

}  // namespace tarnfold

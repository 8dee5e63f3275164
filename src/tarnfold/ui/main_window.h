// The home screen: folder, checkable file table, details pane, summary and
// the "generate" flow that builds a transfer on a background thread.
#pragma once

#include <QWidget>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "tarnfold/models/file_item.h"
#include "tarnfold/models/transfer.h"

class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

namespace tarnfold {

class AppHeader;
class FileInfoPanel;
class FileTable;
class TarnfoldApp;

// What a generate request shares with its background thread.
struct GenerateJob {
    std::mutex mutex;
    int percent = 0;
    std::string label = "home.preparingFile";
    bool done = false;
    std::optional<Transfer> transfer;
    std::optional<PreparedPayload> prepared;
    std::string error;

    void set_progress(int value, const std::string& key);
    std::pair<int, std::string> progress();
};

class MainWindow : public QWidget {
    Q_OBJECT

public:
    MainWindow(QWidget* parent, TarnfoldApp& app);

    void refresh_texts();

    // The folder button's action and the generate button's action.
    void choose_folder();
    void generate();
    // Lists `folder` as the folder button does after the chooser.
    bool load_folder(const std::filesystem::path& folder);

    FileTable* file_table() const { return table_; }
    FileInfoPanel* info_panel() const { return info_panel_; }
    AppHeader* header() const { return header_; }
    QLineEdit* folder_field() const { return folder_field_; }
    QLabel* summary_label() const { return summary_; }
    QPushButton* generate_button() const { return generate_btn_; }
    QPushButton* folder_button() const { return folder_btn_; }
    QSplitter* splitter() const { return splitter_; }
    QDialog* progress_dialog() const { return dialog_; }
    bool divider_placed() const { return divider_placed_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update_summary();
    void place_divider();
    void on_preview(const FileItem& item);
    void open_progress_dialog();
    void poll(std::shared_ptr<GenerateJob> job);

    TarnfoldApp& app_;
    AppHeader* header_ = nullptr;
    QPushButton* folder_btn_ = nullptr;
    QLineEdit* folder_field_ = nullptr;
    QSplitter* splitter_ = nullptr;
    FileTable* table_ = nullptr;
    QWidget* preview_card_ = nullptr;
    QLabel* preview_empty_ = nullptr;
    FileInfoPanel* info_panel_ = nullptr;
    QPushButton* select_all_btn_ = nullptr;
    QPushButton* clear_btn_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* generate_btn_ = nullptr;

    QDialog* dialog_ = nullptr;
    QLabel* dialog_status_ = nullptr;
    QProgressBar* dialog_bar_ = nullptr;

    QString folder_text_;
    bool folder_chosen_ = false;
    bool divider_placed_ = false;
};

}  // namespace tarnfold

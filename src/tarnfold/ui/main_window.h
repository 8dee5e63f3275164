// SPDX-License-Identifier: AGPL-3.0-or-later
// The home screen: folder, checkable file table, details pane, summary and
// the "generate" flow that builds a transfer on a background thread.
#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tarnfold/models/file_item.h"
#include "tarnfold/payload/generate_pipeline.h"
#include "tarnfold/utils/worker_pool.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;

namespace tarnfold {

// The settings member that keeps the folder listed last, reopened at start.
inline constexpr std::string_view LAST_FOLDER_SETTING = "lastFolder";

class AppHeader;
class PreviewPanel;
class FileTable;
class GenerateJob;
class GenerateProgressDialog;
class TarnfoldApp;

// What Generate runs on its worker thread: the pipeline over the app's
// services, or a stand-in that tests set.
using GenerateRunner = std::function<GeneratedTransfer(const std::vector<std::filesystem::path>& paths,
                                                       const GeneratePipeline::ProgressCallback& on_progress)>;
// Replaces the pipeline behind Generate (tests); an empty function restores it.
void set_generate_runner(GenerateRunner runner);

class MainWindow : public QWidget {
public:
    MainWindow(QWidget* parent, TarnfoldApp& app);
    ~MainWindow() override;

    void refresh_texts();

    // The folder button's action and the generate button's action.
    void choose_folder();
    void generate();
    // Lists `folder` as the folder button does after the chooser, and keeps
    // it in the settings file for the next start.
    bool load_folder(const std::filesystem::path& folder);
    // Lists the folder kept in the settings file when it still exists; says
    // nothing when it cannot.
    void reopen_last_folder();
    // The warning Generate asks before a total above WARN_SIZE_BYTES, with
    // how long one cycle lasts at the layout the transfer screen will start with.
    QString large_transfer_text(std::int64_t total) const;

    // Files handed over by the desktop (command line, drag and drop): lists
    // the folder of the first one that exists (or that folder itself), ticks
    // the given files listed there and focuses the first. Paths that are
    // missing, elsewhere or not listable are named in one warning box.
    void open_paths(const std::vector<std::filesystem::path>& paths);

    // Stops a running Generate; the progress dialog stays until the work has
    // stopped, within one encoded block, and what it made is then deleted in
    // the background. Nothing happens when idle.
    void cancel_generate();
    // While Generate runs: stops it, closes the window once it has stopped
    // and returns true. Otherwise false.
    bool cancel_generate_then_close();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool list_folder(const std::filesystem::path& folder, bool quiet);
    void remember_folder(const std::filesystem::path& folder) const;
    void update_summary();
    void place_divider();
    void on_preview(const FileItem& item);
    void request_preview(const FileItem& item, int page, double zoom);
    void open_progress_dialog();
    void poll();

    TarnfoldApp& app_;
    AppHeader* header_ = nullptr;
    QPushButton* folder_btn_ = nullptr;
    QLineEdit* folder_field_ = nullptr;
    QSplitter* splitter_ = nullptr;
    FileTable* table_ = nullptr;
    PreviewPanel* preview_ = nullptr;
    QPushButton* select_all_btn_ = nullptr;
    QPushButton* clear_btn_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* generate_btn_ = nullptr;

    std::shared_ptr<GenerateJob> job_;  // while Generate runs
    bool close_when_stopped_ = false;
    GenerateProgressDialog* dialog_ = nullptr;

    QString folder_text_;
    bool folder_chosen_ = false;
    bool divider_placed_ = false;
    // Runs Generate; last, so a build the destructor stopped has ended and
    // its thread is joined before the rest goes.
    WorkerPool generate_worker_{1, "generate"};
};

}  // namespace tarnfold

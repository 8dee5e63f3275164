// SPDX-License-Identifier: AGPL-3.0-or-later
// The application root: the main window that owns the services, the two
// screens and the transfer being shown with its temporary files.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tarnfold/models/transfer.h"
#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/preview/file_icon_service.h"
#include "tarnfold/preview/preview_service.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/ui/qt_translations.h"
#include "tarnfold/utils/background_remover.h"

namespace tarnfold {

class MainWindow;
class TransferWindow;

// The window's start size and smallest size on a screen whose free area is
// `available`: the defined sizes where they fit, else the free area.
struct WindowSizes {
    QSize start;
    QSize minimum;
};
WindowSizes fit_window_sizes(const QRect& available);

// The desktop entry's name without ".desktop", and the window class that
// X11 docks match against its StartupWMClass.
inline constexpr const char* DESKTOP_FILE_NAME = "org.pollenwick.Pollenwick";
inline constexpr const char* WINDOW_CLASS = "Pollenwick";
// Names the application to the desktop: its entry (Wayland's app id, KDE's
// and GNOME's window matching) and the class part of X11's WM_CLASS.
void set_desktop_identity();

class TarnfoldApp : public QMainWindow {
public:
    TarnfoldApp();
    ~TarnfoldApp() override;

    QString font_family;
    FileService file_service;
    CompressionService compression_service;
    TransferService transfer_service;
    QrService qr_service;
    PreviewService preview_service{2, CACHE_SIZE};
    FileIconService icon_service;
    // Shard folders are deleted off the UI thread; its destructor waits for
    // them, after the window has gone.
    BackgroundRemover remover;

    MainWindow* main_view() const { return main_view_; }
    TransferWindow* transfer_view() const { return transfer_view_; }
    const std::optional<PreparedPayload>& prepared() const { return prepared_; }
    const std::optional<Transfer>& transfer() const { return transfer_; }
    const QImage& app_icon() const { return app_icon_; }

    // Re-reads every text of both screens after a language change.
    void refresh_locale();
    // Takes over both records and replaces the home screen with a transfer screen.
    void show_transfer(Transfer transfer, PreparedPayload prepared);
    // Deletes the transfer's files and brings the home screen back as it was.
    void show_main();
    // Files the desktop handed over at start-up (see MainWindow::open_paths);
    // with none, the folder listed last time is listed again.
    void open_paths(const std::vector<std::filesystem::path>& paths);

    // Asked before the window closes (the title bar's button, Ctrl+Q,
    // Ctrl+W); false keeps it open. The transfer screen sets it while it is
    // shown, to ask first while codes play; it goes with that screen.
    void set_close_question(std::function<bool()> question);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cleanup_prepared();
    void on_close();

    MainWindow* main_view_ = nullptr;
    TransferWindow* transfer_view_ = nullptr;
    std::optional<PreparedPayload> prepared_;
    std::optional<Transfer> transfer_;
    QImage app_icon_;
    QtTranslations qt_translations_;
    std::function<bool()> close_question_;
    bool closed_ = false;
};

// Builds the application root, opens the files named on the command line
// (after Qt took its own options) and runs the event loop until it closes.
// Without a usable display it ends with status 1 and one line saying so.
int run_app(int argc, char** argv);

}  // namespace tarnfold

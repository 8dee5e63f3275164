// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/main_window.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tarnfold/constants.h"
#include "tarnfold/i18n.h"
#include "tarnfold/payload/generate_pipeline.h"
#include "tarnfold/playback/playback_layout.h"
#include "tarnfold/settings_file.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/file_table.h"
#include "tarnfold/ui/folder_chooser.h"
#include "tarnfold/ui/generate_job.h"
#include "tarnfold/ui/generate_progress_dialog.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/preview_panel.h"
#include "tarnfold/ui/shortcuts.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Runs the home screen: a folder is listed into the table, rows are ticked and previewed, and the
// ticked files are built into a transfer. The build runs on a worker thread and shares a
// GenerateJob with this window, which polls it by timer and alone touches the widgets. A non-null
// job_ means a build is under way; poll() clears it, closes the progress dialog and then shows the
// transfer, reports the failure or throws the work away after a cancel. Folders come from the
// chooser, the settings file, the command line or a drop, and all pass through list_folder().
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.main_window", QtInfoMsg)

constexpr int POLL_MS = 80;

// An empty runner means the real pipeline. generate() copies it into the task, so replacing it
// later does not touch a build already posted.
GenerateRunner& generate_runner()
{
    static GenerateRunner runner;
    return runner;
}

// Local files of a drop, in the order they were dragged.
std::vector<std::filesystem::path> dropped_paths(const QMimeData* data)
{
    std::vector<std::filesystem::path> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        // Remote URLs are left out, so a drop of nothing else gives an empty list and is refused.
        if (url.isLocalFile()) paths.push_back(path_from_qstring(url.toLocalFile()));
    }
    return paths;
}

}  // namespace

void set_generate_runner(GenerateRunner runner)
{
    generate_runner() = std::move(runner);
}

MainWindow::MainWindow(QWidget* parent, TarnfoldApp& app) : QWidget(parent), app_(app)
{
    set_style(this, "TFrame");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 20, 28, 20);
    outer->setSpacing(0);

    header_ = new AppHeader(this, [this] { show_about_dialog(this); }, [this] { app_.refresh_locale(); });
    outer->addWidget(header_);

    auto* folder_row = new QHBoxLayout();
    folder_row->setSpacing(12);
    folder_btn_ = new QPushButton(this);
    folder_btn_->setObjectName(QStringLiteral("folderButton"));
    folder_field_ = new QLineEdit(this);
    folder_field_->setObjectName(QStringLiteral("folderField"));
    folder_field_->setReadOnly(true);
    folder_field_->setFocusPolicy(Qt::ClickFocus);
    set_style(folder_field_, "Path.TEntry");
    folder_row->addWidget(folder_btn_);
    folder_row->addWidget(folder_field_, 1);
    outer->addSpacing(18);
    outer->addLayout(folder_row);
    outer->addSpacing(12);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitter"));
    splitter_->setChildrenCollapsible(false);
    set_style(splitter_, "TPanedwindow");
    table_ = new FileTable(splitter_, app_.icon_service, [this](const FileItem& item) { on_preview(item); },
                           [this] { update_summary(); }, app_.font_family);

    auto* right = new QWidget(splitter_);
    set_style(right, "TFrame");
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(12, 0, 0, 0);
    right_layout->setSpacing(14);
    preview_ = new PreviewPanel(right, app_.font_family, [this](const FileItem& item, int page, double zoom) {
        request_preview(item, page, zoom);
    });
    preview_->setObjectName(QStringLiteral("previewPanel"));
    right_layout->addWidget(preview_, 1);

    splitter_->addWidget(table_);
    splitter_->addWidget(right);
    splitter_->setStretchFactor(0, 58);
    splitter_->setStretchFactor(1, 42);
    // The splitter gets its width from the layout, so its own resize is watched as well as the
    // window's to place the divider.
    splitter_->installEventFilter(this);
    outer->addWidget(splitter_, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(10);
    select_all_btn_ = new QPushButton(this);
    select_all_btn_->setObjectName(QStringLiteral("selectAllButton"));
    clear_btn_ = new QPushButton(this);
    clear_btn_->setObjectName(QStringLiteral("clearButton"));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    set_style(summary_, "Stat.TLabel");
    summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(select_all_btn_);
    bottom->addWidget(clear_btn_);
    bottom->addWidget(summary_, 1);
    outer->addSpacing(14);
    outer->addLayout(bottom);

    generate_btn_ = new QPushButton(this);
    generate_btn_->setObjectName(QStringLiteral("generateButton"));
    set_style(generate_btn_, "Primary.TButton");
    outer->addSpacing(16);
    outer->addWidget(generate_btn_);

    connect(folder_btn_, &QPushButton::clicked, this, [this] { choose_folder(); });
    connect(select_all_btn_, &QPushButton::clicked, this, [this] { table_->select_all(); });
    connect(clear_btn_, &QPushButton::clicked, this, [this] { table_->clear_checks(); });
    connect(generate_btn_, &QPushButton::clicked, this, [this] { generate(); });
    // Active while the home screen shows, wherever its focus is.
    auto* choose = new QShortcut(choose_folder_keys(), this);
    connect(choose, &QShortcut::activated, this, [this] { choose_folder(); });
    auto* send = new QShortcut(this);
    send->setKeys(generate_keys());
    connect(send, &QShortcut::activated, this, [this] {
        // The shortcut fires whatever the state of the button, so the check keeps the keys from
        // doing what a disabled button would not.
        if (generate_btn_->isEnabled()) generate();
    });
    // Files dropped from a file manager open like files given on the command line.
    setAcceptDrops(true);

    // Comes last because it uses the header, the table, the preview and the buttons, and through
    // update_summary() sets whether Generate is enabled at the start.
    refresh_texts();
}

MainWindow::~MainWindow()
{
    // A build still running stops at its next block or report and removes
    // what it made; the worker is joined after this.
    if (job_) job_->request_cancel();
}

void MainWindow::refresh_texts()
{
    auto& i18n = get_i18n();
    header_->refresh_texts();
    folder_btn_->setText(i18n.tq("home.selectFolder"));
    folder_btn_->setToolTip(with_keys(i18n.tq("home.selectFolderTip"), choose_folder_keys()));
    select_all_btn_->setText(i18n.tq("home.selectAll"));
    clear_btn_->setText(i18n.tq("home.clearSelection"));
    generate_btn_->setText(i18n.tq("home.generate"));
    // Only the placeholder is translated; once a folder is listed the field holds its path, which
    // a change of language must leave alone.
    if (!folder_chosen_) {
        folder_text_ = i18n.tq("home.noFolder");
        folder_field_->setText(folder_text_);
    }
    update_summary();
    table_->refresh_texts();
    preview_->refresh_texts();
    // A drawn listing or sheet holds words of the old language: draw it again.
    if (const auto& shown = preview_->result(); shown && PreviewService::draws_words(shown->kind)) {
        // Asks for the same item at the page and zoom now shown, so the user keeps their place.
        request_preview(*preview_->item(), shown->page_index, shown->zoom);
    }
}

// Runs whenever the table reports a change and after a change of language, so the count, the size
// and the state of Generate follow the ticked rows.
void MainWindow::update_summary()
{
    const auto items = table_->selected_items();
    std::int64_t total = 0;
    for (const auto& item : items) total += item.size;
    const long long count = static_cast<long long>(items.size());
    auto& i18n = get_i18n();
    summary_->setText(i18n.tq("home.summary", {{"count", count},
                                               {"noun", i18n.t(count == 1 ? "home.file" : "home.files")},
                                               {"participle", i18n.t(count == 1 ? "home.selected" : "home.selectedPlural")},
                                               {"size", format_size(total)}}));
    // Nothing to send: the button says why instead of a box after the press.
    generate_btn_->setEnabled(count > 0);
    generate_btn_->setToolTip(count > 0 ? with_keys(i18n.tq("home.generateTip"), generate_keys().front())
                                        : i18n.tq("home.noFilesBody"));
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_divider();
}

bool MainWindow::event(QEvent* event)
{
    // As a modal dialog would: the keyboard, and with it Escape, stays on the
    // progress dialog when the user clicks the window behind it.
    if (event->type() == QEvent::WindowActivate && dialog_) dialog_->activateWindow();
    return QWidget::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only looks at the event and lets it go on, as the splitter must still handle its own resize.
    if (watched == splitter_ && event->type() == QEvent::Resize) place_divider();
    return QWidget::eventFilter(watched, event);
}

// Sets the starting split once. After divider_placed_ is set, later resizes no longer move the
// divider, and a position the user dragged it to is not overwritten.
void MainWindow::place_divider()
{
    if (divider_placed_) return;
    const int width = splitter_->width();
    // A splitter this narrow is not worth dividing yet; divider_placed_ stays false, so the next
    // resize tries again.
    if (width < 200) return;
    const int left = static_cast<int>(width * 0.58);
    const int right = width - left - splitter_->handleWidth();
    // With a width of 1000 and a handle of 5 the panes get 580 and 415.
    splitter_->setSizes({left, std::max(right, 0)});
    // The splitter may refuse a position its minimum sizes forbid; try again later.
    if (splitter_->sizes().value(0) == left) divider_placed_ = true;
}

void MainWindow::on_preview(const FileItem& item)
{
    // A newly picked file starts at its first page and the default zoom, whatever the file before
    // it was showing.
    request_preview(item, 0, DEFAULT_ZOOM);
}

void MainWindow::request_preview(const FileItem& item, int page, double zoom)
{
    // The namespace is spelled out because the member of the same name hides the free function.
    tarnfold::request_preview(*preview_, app_.preview_service, item, page, zoom);
}

void MainWindow::choose_folder()
{
    const auto folder = tarnfold::choose_folder(window());
    // A cancelled chooser leaves the present folder, its ticks and its preview as they were.
    if (!folder) return;
    load_folder(*folder);
}

bool MainWindow::load_folder(const std::filesystem::path& folder)
{
    return list_folder(folder, false);
}

// Each thing that can be wrong with the remembered value, such as no settings, no entry, a value
// that is not a string, a relative path or a folder that is gone, leaves the screen without a
// folder and shows no box.
void MainWindow::reopen_last_folder()
{
    const auto settings = SettingsFile(get_i18n().settings_path()).read();
    if (!settings) return;
    const auto it = settings->find(LAST_FOLDER_SETTING);
    if (it == settings->end() || !it->is_string()) return;
    const std::filesystem::path folder = utf8_to_path(it->get_ref<const std::string&>());
    std::error_code ec;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) return;
    // Quiet, so a folder that exists but cannot be listed is logged instead of greeting the user
    // with an error box.
    list_folder(folder, true);
}

void MainWindow::remember_folder(const std::filesystem::path& folder) const
{
    // The settings file is UTF-8: a name in another encoding cannot be kept.
    const std::string text = path_to_utf8(folder);
    if (utf8_to_path(text) != folder) return;
    try {
        SettingsFile(get_i18n().settings_path()).update([&](SettingsFile::Json& settings) {
            settings[std::string(LAST_FOLDER_SETTING)] = text;
        });
    } catch (const std::exception& e) {
        // The listing is there; only the next start will not reopen it.
        log_failure(lc(), QtWarningMsg, QStringLiteral("No se pudo guardar la última carpeta"), e);
    }
}

// The listing is read before anything on screen changes, so a failure returns false with the
// former folder, table and preview intact. `quiet` decides only how a FileAccessError is told;
// other exceptions are logged in both cases.
bool MainWindow::list_folder(const std::filesystem::path& folder, bool quiet)
{
    std::vector<FileEntry> entries;
    try {
        entries = app_.file_service.list_files(folder);
    } catch (const FileAccessError& e) {
        if (quiet) {
            log_failure(lc(), QtWarningMsg, QStringLiteral("No se pudo volver a abrir la carpeta %1").arg(qstr(folder)), e);
        } else {
            show_failure(this, get_i18n().tq("home.folderErrorTitle"), e);
        }
        return false;
    } catch (const std::exception& e) {
        log_failure(lc(), QtCriticalMsg, QStringLiteral("No se pudo listar la carpeta %1").arg(qstr(folder)), e);
        return false;
    }
    // From here on refresh_texts() no longer puts the "no folder" text in the field.
    folder_chosen_ = true;
    folder_text_ = QDir::toNativeSeparators(qstr(folder));
    folder_field_->setText(folder_text_);
    // Shows the start of a path too long for the field, not its end.
    folder_field_->setCursorPosition(0);

    // Nothing of the former folder may show up in the pane any more.
    app_.preview_service.invalidate();
    preview_->show_empty();
    std::vector<FileItem> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) items.push_back(FileItem::from_entry(entry));
    table_->set_items(items);
    // Reached only after a successful listing, so a folder that failed to open never replaces the
    // remembered one.
    remember_folder(folder);
    return true;
}

// Estimates how long one pass over the codes takes: the bytes become blocks, and the blocks, with
// the layout's code count and frame rate, become milliseconds.
QString MainWindow::large_transfer_text(std::int64_t total) const
{
    auto& i18n = get_i18n();
    // The layout the transfer screen starts with: the last one chosen, else
    // what suits this screen.
    const QScreen* shown_on = screen();
    // Without a screen the layout is chosen from an empty size and a refresh rate of 0.
    const QSize area = shown_on ? shown_on->size() : QSize();
    const int modules = app_.qr_service.code_modules(static_cast<std::size_t>(HEADER_SIZE + SHARD_SIZE));
    const double refresh_hz = shown_on ? shown_on->refreshRate() : 0;
    const PlaybackLayout layout = starting_playback_layout(SettingsFile(i18n.settings_path()), area, modules, refresh_hz);
    // Blocks as if nothing were gained by zipping: "about" covers the rest.
    constexpr std::int64_t block = static_cast<std::int64_t>(DATA_SHARDS) * SHARD_SIZE;
    // Rounds up to whole blocks: exactly one block of bytes gives 1, one byte more gives 2. An
    // empty selection of bytes, from zero-length files, still counts as 1.
    const std::int64_t blocks = std::max<std::int64_t>(1, (total + block - 1) / block);
    const std::int64_t ms = PlaybackSequence::estimate_cycle_ms_of(blocks, layout.qr_count, layout.fps, refresh_hz);
    // Rounds to the nearest minute and never says zero: 89,999 ms gives 1 minute and 90,000 ms
    // gives 2.
    const long long minutes = std::max<long long>(1, (ms + 30'000) / 60'000);
    // Below an hour only minutes are named; 125 minutes become 2 hours and 5 minutes.
    const QString duration =
        minutes < 60 ? i18n.tq("home.largeMinutes", {{"minutes", minutes}})
                     : i18n.tq("home.largeHours", {{"hours", minutes / 60}, {"minutes", minutes % 60}});
    const QString codes = layout.qr_count == 1 ? i18n.tq("home.largeOneCode")
                                               : i18n.tq("home.largeCodes", {{"count", layout.qr_count}});
    return i18n.tq("home.largeBody",
                   {{"size", format_size(total)}, {"duration", duration}, {"codes", codes}, {"fps", layout.fps}});
}

// Checks the files and asks about a large total before job_ is set, so giving up at either point
// leaves nothing to undo. After that the dialog opens, the work is posted and the first poll is
// scheduled.
void MainWindow::generate()
{
    auto& i18n = get_i18n();
    const auto items = table_->selected_items();
    // The button is disabled then, and says why.
    if (items.empty() || job_) return;
    for (const auto& item : items) {
        // Not only the check's own errors: a folder that may no longer be
        // searched fails with a system error, and it must not end the app.
        try {
            validate_readable_file(item.path);
        } catch (const std::exception& e) {
            show_failure(this, i18n.tq("home.fileUnavailable"), e);
            // The first file that fails its check stops the whole request; nothing is built from
            // the rest.
            return;
        }
    }
    std::int64_t total = 0;
    for (const auto& item : items) total += item.size;
    if (total > WARN_SIZE_BYTES && !ask_to_confirm(this, i18n.tq("home.largeTitle"), large_transfer_text(total),
                                                   i18n.tq("home.largeGenerate"), i18n.tq("home.cancel"))) {
        return;
    }

    // Shared with the posted task, so the job outlives whichever side lets go first, and the
    // worker can still report after this window is gone.
    job_ = std::make_shared<GenerateJob>();
    open_progress_dialog();

    std::vector<std::filesystem::path> paths;
    for (const auto& item : items) paths.push_back(item.path);
    // Copies: the services hold no state.
    generate_worker_.post([job = job_, paths = std::move(paths), runner = generate_runner(), files = app_.file_service,
                 compression = app_.compression_service, transfers = app_.transfer_service]() {
        const GeneratePipeline::ProgressCallback on_progress = [&job](int percent, const std::string& key) {
            // Throwing from the callback is what unwinds a build between its steps; the catch
            // below turns it into a finished job.
            if (job->cancel_requested()) throw Cancelled();
            job->set_progress(percent, key);
        };
        const auto discard = [&job](const std::filesystem::path& folder) { job->discard(folder); };
        const CancelScope scope(job->cancel_flag());
        try {
            // A replacement runner is not handed `discard`, so only the pipeline can pass folders
            // on through it.
            job->finish(runner ? runner(paths, on_progress)
                               : GeneratePipeline(files, compression, transfers).run(paths, on_progress, discard));
        } catch (const Cancelled&) {
            qCInfo(lc).noquote() << QStringLiteral("Generación cancelada");
            // A stop is recorded as a failure without an exception. It must still be recorded,
            // since poll() goes on until done() is true.
            job->fail(nullptr);
        } catch (const std::exception& e) {
            log_failure(lc(), QtCriticalMsg, QStringLiteral("No se pudo preparar la transferencia"), e);
            job->fail(std::current_exception());
        }
    });

    // Each poll schedules the next one itself, so two never wait at once. With `this` as context,
    // Qt drops the pending call if the window is destroyed.
    QTimer::singleShot(POLL_MS, this, [this] { poll(); });
}

// Only asks for the stop. The dialog stays and job_ stays set until poll() sees that the worker
// has ended; a second request does nothing.
void MainWindow::cancel_generate()
{
    if (!job_ || job_->cancel_requested()) return;
    job_->request_cancel();
    qCInfo(lc).noquote() << QStringLiteral("Cancelando la generación");
    if (dialog_) dialog_->show_cancelling();
}

// False means no build is running and the caller may close now. True means the close has to wait:
// poll() closes the top window once the work has stopped.
bool MainWindow::cancel_generate_then_close()
{
    if (!job_) return false;
    // Set before the call below, which returns early when a cancel was already asked for; closing
    // must then still follow.
    close_when_stopped_ = true;
    cancel_generate();
    return true;
}

void MainWindow::open_progress_dialog()
{
    // Held by a plain pointer and deleted by poll(), since the dialog does not close itself.
    dialog_ = new GenerateProgressDialog(window(), [this] { cancel_generate(); });
    dialog_->show();
    dialog_->activateWindow();
}

void MainWindow::poll()
{
    if (!job_) return;
    const auto [percent, key] = job_->progress();
    // After a cancel the label stays on the cancelling text, so a late progress report cannot put
    // its own label back.
    if (dialog_) dialog_->set_progress(percent, get_i18n().tq(job_->cancel_requested() ? "home.cancelling" : key));
    if (!job_->done()) {
        QTimer::singleShot(POLL_MS, this, [this] { poll(); });
        return;
    }
    // Must go before any other box is shown: while the dialog lives its filter drops the input of
    // every other window, and a failure box could not be answered.
    delete dialog_;
    dialog_ = nullptr;

    // job_ is cleared before the outcome is handled, so a new Generate is possible from then on;
    // the local pointer keeps the job alive to the end of this method.
    const std::shared_ptr<GenerateJob> job = std::exchange(job_, nullptr);
    // What a stopped build made goes away off this thread, as its own name
    // is freed at once for the next Generate.
    for (const auto& folder : job->take_discarded()) app_.remover.remove(folder);
    std::exception_ptr error;
    std::optional<GeneratedTransfer> built = job->take_result(error);
    // Looked at before the result, so a cancel wins even when the build finished or failed in the
    // meantime.
    if (job->cancel_requested()) {
        // Work that ended before it heard the request is thrown away too.
        if (built) {
            app_.remover.remove(built->transfer.shard_dir);
            app_.file_service.cleanup(built->prepared);
        }
        if (std::exchange(close_when_stopped_, false)) {
            QWidget* top = window();
            // Queued so that the close runs after this method has returned. By then job_ is null,
            // and cancel_generate_then_close() no longer holds the window back.
            QTimer::singleShot(0, top, [top] { top->close(); });
        }
        return;
    }
    if (!built) {
        show_failure(this, get_i18n().tq("home.generateError"), error);
        return;
    }
    app_.show_transfer(std::move(built->transfer), std::move(built->prepared));
}

// Works in four steps: make the paths absolute, pick and list one folder, tick the given files in
// it, and name in one box those that could not be shown.
void MainWindow::open_paths(const std::vector<std::filesystem::path>& paths)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> given;
    for (const fs::path& path : paths) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(path, ec);
        // Gives the paths one form, so their parents can be compared with the folder:
        // "docs/../a.txt" under /home becomes /home/a.txt. This works on the text alone and does
        // not follow links.
        given.push_back(ec ? path : absolute.lexically_normal());
    }

    // The first path that exists decides the folder.
    std::optional<fs::path> folder;
    bool folder_given = false;
    for (const fs::path& path : given) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // A path that is missing or cannot be examined does not choose the folder, but it is named
        // among the skipped ones at the end.
        if (ec || !fs::exists(status)) continue;
        folder_given = fs::is_directory(status);
        folder = folder_given ? path : path.parent_path();
        break;
    }
    // Ends here when the listing failed, without a second box about skipped paths. When no given
    // path exists, the present listing stays and all of them are reported.
    if (folder && !load_folder(*folder)) return;

    // A listed file's path is the folder joined with its name.
    std::vector<fs::path> wanted;
    for (const fs::path& path : given) {
        // Only files directly in the folder qualify. Given /a/x.txt and /b/y.txt, the folder is
        // /a, x.txt is to be ticked and y.txt is reported as skipped.
        if (folder && path.parent_path() == *folder) wanted.push_back(*folder / path.filename());
    }
    const std::vector<fs::path> ticked = folder ? table_->tick(wanted) : std::vector<fs::path>{};
    if (!ticked.empty()) table_->focus(ticked.front());

    QStringList skipped;
    for (const fs::path& path : given) {
        if (folder_given && path == *folder) continue;  // listed, nothing ticked
        // Compares with what tick() returned and not with what was asked for, so a file the table
        // does not list is reported too.
        const bool shown = folder && path.parent_path() == *folder &&
                           std::find(ticked.begin(), ticked.end(), *folder / path.filename()) != ticked.end();
        if (!shown) skipped << QDir::toNativeSeparators(qstr(path));
    }
    if (!skipped.isEmpty()) {
        auto& i18n = get_i18n();
        show_warning(this, i18n.tq("home.openSkippedTitle"),
                     i18n.tq("home.openSkippedBody", {{"paths", skipped.join(QLatin1Char('\n'))}}));
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag without a local file is not accepted, so no drop follows from it.
    if (!dropped_paths(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const auto paths = dropped_paths(event->mimeData());
    // Checked again, as the drop brings its own data and an empty list has nothing to open.
    if (paths.empty()) return;
    event->acceptProposedAction();
    open_paths(paths);
}

}  // namespace tarnfold

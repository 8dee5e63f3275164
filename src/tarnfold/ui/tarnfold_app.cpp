// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/tarnfold_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tarnfold/i18n.h"
#include "tarnfold/package.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/main_window.h"
#include "tarnfold/ui/shortcuts.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/transfer/transfer_window.h"
#include "tarnfold/ui/windows_dpi.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"
#include "tarnfold/utils/worker_pool.h"

namespace tarnfold {

namespace {
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.tarnfold_app", QtInfoMsg)
}

WindowSizes fit_window_sizes(const QRect& available)
{
    const QSize start(1500, 950);
    const QSize minimum(1200, 700);
    // No screen known: the defined sizes.
    if (available.isEmpty()) return {start, minimum};
    // The frame the window manager adds is not known before the window is
    // shown: a margin keeps the title bar on screen.
    const QSize room = (available.size() - QSize(0, 32)).expandedTo(QSize(640, 480));
    return {start.boundedTo(room), minimum.boundedTo(room)};
}

void set_desktop_identity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_FILE_NAME));
    // Qt's xcb platform writes the application name as WM_CLASS's class.
    QCoreApplication::setApplicationName(QString::fromLatin1(WINDOW_CLASS));
}

TarnfoldApp::TarnfoldApp()
{
    // The process is declared DPI-aware in run_app, before QApplication exists.
    font_family = apply_theme(this);
    setWindowTitle(QString::fromUtf8(APP_NAME));
    const WindowSizes sizes = fit_window_sizes(screen() ? screen()->availableGeometry() : QRect());
    setMinimumSize(sizes.minimum);
    resize(sizes.start);
    setAutoFillBackground(true);

    // The desktop's own icon comes from the desktop entry; this one is sent
    // to the X server with the window, four bytes a pixel.
    app_icon_ = photo_logo(128);
    if (!app_icon_.isNull()) {
        const QIcon icon(QPixmap::fromImage(app_icon_));
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);  // dialogs opened later use it too
    }

    // Services are members, created in declaration order above.
    main_view_ = new MainWindow(this, *this);
    setCentralWidget(new QStackedWidget(this));
    auto* stack = static_cast<QStackedWidget*>(centralWidget());
    stack->addWidget(main_view_);
    stack->setCurrentWidget(main_view_);
    // The home screen made the localisation service; Qt's own texts follow it.
    qt_translations_.apply(get_i18n().locale());

    // Both screens: closing, and the about box (not over codes in full screen).
    auto* close_keys_shortcut = new QShortcut(this);
    close_keys_shortcut->setKeys(close_keys());
    connect(close_keys_shortcut, &QShortcut::activated, this, [this] { close(); });
    auto* about = new QShortcut(about_keys(), this);
    connect(about, &QShortcut::activated, this, [this] {
        if (isFullScreen()) return;
        show_about_dialog(transfer_view_ ? static_cast<QWidget*>(transfer_view_) : main_view_);
    });
}

TarnfoldApp::~TarnfoldApp()
{
    on_close();
}

void TarnfoldApp::refresh_locale()
{
    qt_translations_.apply(get_i18n().locale());
    main_view_->refresh_texts();
    if (transfer_view_) transfer_view_->refresh_texts();
}

void TarnfoldApp::show_transfer(Transfer transfer, PreparedPayload prepared)
{
    // A preview still computed for the home screen is never shown.
    preview_service.invalidate();
    prepared_ = std::move(prepared);
    transfer_ = std::move(transfer);
    auto* stack = static_cast<QStackedWidget*>(centralWidget());
    main_view_->hide();
    if (transfer_view_) {
        stack->removeWidget(transfer_view_);
        transfer_view_->deleteLater();
        transfer_view_ = nullptr;
    }
    close_question_ = nullptr;
    transfer_view_ = new TransferWindow(stack, *this, *transfer_, [this] { show_main(); });
    stack->addWidget(transfer_view_);
    stack->setCurrentWidget(transfer_view_);
    transfer_view_->show();
    // The keyboard starts where the screen's next step is.
    if (auto* start = transfer_view_->findChild<QWidget*>(QStringLiteral("startButton"))) start->setFocus(Qt::OtherFocusReason);
}

void TarnfoldApp::show_main()
{
    cleanup_prepared();
    close_question_ = nullptr;
    auto* stack = static_cast<QStackedWidget*>(centralWidget());
    if (transfer_view_) {
        stack->removeWidget(transfer_view_);
        transfer_view_->deleteLater();
        transfer_view_ = nullptr;
    }
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    stack->setCurrentWidget(main_view_);
    main_view_->show();
}

void TarnfoldApp::open_paths(const std::vector<std::filesystem::path>& paths)
{
    if (paths.empty()) main_view_->reopen_last_folder();
    else main_view_->open_paths(paths);
}

void TarnfoldApp::set_close_question(std::function<bool()> question)
{
    close_question_ = std::move(question);
}

void TarnfoldApp::cleanup_prepared()
{
    // Tens of thousands of shard files take seconds to delete: the screen
    // changes at once and a worker deletes them.
    if (transfer_ && !transfer_->shard_dir.empty()) remover.remove(transfer_->shard_dir);
    file_service.cleanup(prepared_);
    prepared_.reset();
    transfer_.reset();
}

void TarnfoldApp::on_close()
{
    if (closed_) return;
    closed_ = true;
    if (transfer_view_) transfer_view_->shutdown();
    preview_service.shutdown();
    cleanup_prepared();
}

void TarnfoldApp::closeEvent(QCloseEvent* event)
{
    // A running Generate stops first, removing what it made; the window
    // closes once it has.
    if (main_view_->cancel_generate_then_close()) {
        event->ignore();
        return;
    }
    if (close_question_ && !close_question_()) {
        event->ignore();
        return;
    }
    on_close();
    // The window goes at once; the process ends when the deletions are done.
    hide();
    event->accept();
}

namespace {

constexpr const char* USAGE = R"(Usage: pollenwick [QT-OPTIONS] [--] [FILE|FOLDER]...

Sends a file, or a ZIP of several, to a nearby phone as a stream of QR codes
played full screen, with no network. Files given are listed in their folder
and ticked, the first one focused; a folder given is listed.

Options:
  -h, --help     show this text
      --version  show the version, the licence and where the source is
  --             everything after it is a file
Qt's own options, such as -platform NAME, are accepted too.

Exit status: 0 closed normally; 1 could not start (its message says why);
2 bad arguments.
)";

bool is_option(const char* arg)
{
    return arg[0] == '-' && arg[1] != '\0';
}

// While QApplication starts: what the platform plugins say is held back,
// and their failure, which Qt would end with abort() and advice to
// reinstall, becomes one line and status 1. Once a platform is up the held
// messages go on to the log as usual.
class PlatformStart {
public:
    PlatformStart() { previous() = qInstallMessageHandler(&PlatformStart::handle); }
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;
    ~PlatformStart()
    {
        qInstallMessageHandler(previous());
        std::lock_guard lock(mutex());
        for (const Held& message : held()) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
            if (previous()) previous()(message.type, context, message.text);
        }
        held().clear();
    }

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Held>& held()
    {
        static std::vector<Held> messages;
        return messages;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QByteArray category(context.category ? context.category : "default");
        if (type == QtFatalMsg) fail(text);
        if (category.startsWith("qt.qpa")) {
            std::lock_guard lock(mutex());
            held().push_back({type, category, text});
            return;
        }
        // Other threads (the sweep of old folders) log meanwhile.
        if (previous()) previous()(type, context, text);
    }

    [[noreturn]] static void fail(const QString& text)
    {
        // Qt's reasons ("could not connect to display", no such plugin) came
        // just before; the platforms it has end its own text.
        QStringList reasons;
        {
            std::lock_guard lock(mutex());
            for (const Held& message : held()) reasons << message.text.trimmed();
        }
        QString line = QStringLiteral("pollenwick: no usable display, so no window can open");
        if (!reasons.isEmpty()) line += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral("; ")));
        line += QStringLiteral("; start it in a desktop session, or choose a platform with -platform NAME");
        const QString marker = QStringLiteral("Available platform plugins are: ");
        if (const qsizetype at = text.indexOf(marker); at >= 0) {
            QString platforms = text.mid(at + marker.size()).trimmed();
            if (platforms.endsWith(QLatin1Char('.'))) platforms.chop(1);
            line += QStringLiteral(" (%1)").arg(platforms);
        }
        std::fprintf(stderr, "%s\n", line.simplified().toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
};

}  // namespace

int run_app(int argc, char** argv)
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(version_text("pollenwick").c_str(), stdout);
            return 0;
        }
    }
    configure_windows_dpi();
    // Folders left by runs that crashed or were killed go, away from the
    // window; a running instance's folders are locked and stay. A run that
    // ends before the sweep started leaves them to the next one.
    WorkerPool sweep(1, "sweep");
    sweep.post([] { remove_abandoned_temp_dirs(); });
    set_desktop_identity();
    std::optional<PlatformStart> platform_start(std::in_place);
    QApplication app(argc, argv);
    platform_start.reset();
    // QApplication took its own options out of argv: any option left is unknown.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (is_option(argv[i])) {
            std::fprintf(stderr, "pollenwick: unknown option '%s'\n%.*s\nTry 'pollenwick --help' for more.\n",
                         argv[i], static_cast<int>(std::strchr(USAGE, '\n') - USAGE), USAGE);
            return 2;
        }
    }
    std::unique_ptr<TarnfoldApp> root;
    try {
        root = std::make_unique<TarnfoldApp>();
    } catch (const std::exception& e) {
        // Without its catalogs (or another start-up failure) there is no
        // interface language to speak: say what broke and stop.
        log_failure(lc(), QtCriticalMsg, QStringLiteral("No se pudo iniciar la aplicación"), e);
        QMessageBox::critical(nullptr, QString::fromUtf8(APP_NAME), QString::fromUtf8(e.what()));
        return 1;
    }
    root->show();
    // QApplication removed its own options (-platform, ...) from argv; the
    // rest are files, as raw bytes so that any name opens.
    std::vector<std::filesystem::path> paths;
#ifdef _WIN32
    // argv is in the ANSI code page there; Qt kept the wide command line.
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != QStringLiteral("--")) paths.push_back(path_from_qstring(arguments[i]));
    }
#else
    bool files_only = false;
    for (int i = 1; i < argc; ++i) {
        if (!files_only && std::strcmp(argv[i], "--") == 0) {
            files_only = true;
            continue;
        }
        paths.emplace_back(std::string(argv[i]));
    }
#endif
    // Once the window is up, so a warning about skipped paths sits over it.
    QTimer::singleShot(0, root.get(), [&root, paths] { root->open_paths(paths); });
    const int status = app.exec();
    // The window has closed: a preview stuck in a system call must not keep
    // the process alive, but the shard folders still go first.
    exit_if_previews_stuck(root->preview_service, status, [&root] { root->remover.wait(); });
    return status;
}

}  // namespace tarnfold

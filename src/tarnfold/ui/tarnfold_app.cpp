#include "tarnfold/ui/tarnfold_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStackedWidget>

#include "tarnfold/package.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/main_window.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/ui/transfer_window.h"
#include "tarnfold/ui/windows_dpi.h"
#include "tarnfold/utils/logging.h"

namespace tarnfold {

namespace {
Q_LOGGING_CATEGORY(lc, "tarnfold.ui.tarnfold_app", QtInfoMsg)
}

TarnfoldApp::TarnfoldApp()
{
    // The process is declared DPI-aware in run_app, before QApplication exists.
    font_family = apply_theme(this);
    setWindowTitle(QString::fromUtf8(APP_NAME));
    resize(1500, 950);
    setMinimumSize(1200, 700);
    setAutoFillBackground(true);

    app_icon_ = photo_logo(256);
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
}

TarnfoldApp::~TarnfoldApp()
{
    on_close();
}

void TarnfoldApp::refresh_locale()
{
    main_view_->refresh_texts();
    if (transfer_view_) transfer_view_->refresh_texts();
}

void TarnfoldApp::show_transfer(Transfer transfer, PreparedPayload prepared)
{
    prepared_ = std::move(prepared);
    transfer_ = std::move(transfer);
    auto* stack = static_cast<QStackedWidget*>(centralWidget());
    main_view_->hide();
    if (transfer_view_) {
        stack->removeWidget(transfer_view_);
        transfer_view_->deleteLater();
        transfer_view_ = nullptr;
    }
    transfer_view_ = new TransferWindow(stack, *this, *transfer_, [this] { show_main(); });
    stack->addWidget(transfer_view_);
    stack->setCurrentWidget(transfer_view_);
    transfer_view_->show();
}

void TarnfoldApp::show_main()
{
    cleanup_prepared();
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

void TarnfoldApp::cleanup_prepared()
{
    TransferService::cleanup_shards(transfer_ ? &*transfer_ : nullptr);
    file_service.cleanup(prepared_);
    prepared_.reset();
    transfer_.reset();
}

void TarnfoldApp::on_close()
{
    if (closed_) return;
    closed_ = true;
    if (transfer_view_) transfer_view_->shutdown();
    cleanup_prepared();
}

void TarnfoldApp::closeEvent(QCloseEvent* event)
{
    on_close();
    event->accept();
}

int run_app(int argc, char** argv)
{
    configure_windows_dpi();
    QApplication app(argc, argv);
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
    return app.exec();
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/generate_progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {

namespace {

// While it lives, the input of every window but `dialog`'s is dropped, as a
// modal dialog's would be. The progress dialog cannot be modal: Qt drops the
// window manager's close request to a window that a modal one blocks, and
// closing the main window must stop Generate.
class InputOnlyFor : public QObject {
public:
    // Installed on the application, so it sees the events of every window. Being the dialog's
    // child it is destroyed with it, and Qt then drops the filter, which gives the other windows
    // their input back.
    explicit InputOnlyFor(QWidget* dialog) : QObject(dialog), dialog_(dialog) { qApp->installEventFilter(this); }

protected:
    // Returning true drops the event. Close requests are not in the list, so the main window can
    // still be closed while the work runs.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // A child widget of the dialog has the dialog as its window() and keeps its input.
            // Objects that are not widgets pass, as the cast needs a widget.
            return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() != dialog_;
        default:
            return false;
        }
    }

private:
    QWidget* dialog_;
};

}  // namespace

// `on_cancel` must hold a function, because Cancel, Escape and the close button call it without a
// check.
GenerateProgressDialog::GenerateProgressDialog(QWidget* parent, std::function<void()> on_cancel)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      on_cancel_(std::move(on_cancel))
{
    auto& i18n = get_i18n();
    setObjectName(QStringLiteral("progressDialog"));
    setWindowTitle(i18n.tq("home.preparingTitle"));
    new InputOnlyFor(this);  // goes with the dialog
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(0);
    auto* fixed = new QLabel(i18n.tq("home.preparingFile"), this);
    layout->addWidget(fixed);
    layout->addSpacing(8);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("progressStatus"));
    layout->addWidget(status_);
    layout->addSpacing(8);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(280);
    set_style(bar_, "Horizontal.TProgressbar");
    layout->addWidget(bar_);
    layout->addSpacing(16);
    cancel_ = new QPushButton(i18n.tq("home.cancel"), this);
    cancel_->setObjectName(QStringLiteral("progressCancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // Cancel.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { on_cancel_(); });
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    // The layout sets the dialog's size, so the box follows the length of the status text and
    // cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void GenerateProgressDialog::set_progress(int percent, const QString& status)
{
    status_->setText(status);
    bar_->setValue(percent);
}

void GenerateProgressDialog::show_cancelling()
{
    status_->setText(get_i18n().tq("home.cancelling"));
    cancel_->setEnabled(false);
}

// QDialog calls this for Escape. The base method is not called, since it would hide the dialog
// while the work still runs.
void GenerateProgressDialog::reject()
{
    on_cancel_();
}

void GenerateProgressDialog::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the window open; the owner deletes the dialog when the work has
    // ended.
    event->ignore();
    on_cancel_();
}

}  // namespace tarnfold

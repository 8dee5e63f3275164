// SPDX-License-Identifier: AGPL-3.0-or-later
// The box Generate shows while it works: what it is doing, a bar and
// Cancel. It stays up until the work ends, so the poll never outlives its
// widgets: Cancel, Escape and the window's close button ask the work to
// stop, and the poll closes the dialog once it has (within a block of the
// encoding; what it made is deleted after, in the background).
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnfold {

class GenerateProgressDialog : public QDialog {
public:
    // A window of its own over `parent`, taking the input of every other
    // window while it lives; `on_cancel` asks the work to stop.
    GenerateProgressDialog(QWidget* parent, std::function<void()> on_cancel);

    void set_progress(int percent, const QString& status);
    // The stop was asked for: the box says so and Cancel is done with.
    void show_cancelling();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> on_cancel_;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tarnfold

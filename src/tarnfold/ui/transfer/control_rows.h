// SPDX-License-Identifier: AGPL-3.0-or-later
// The bottom of the transfer screen while idle: the Start and Cancel buttons,
// and below them the status line with the file's figures.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tarnfold {

class ControlRows : public QWidget {
public:
    ControlRows(QWidget* parent, std::function<void()> on_start, std::function<void()> on_cancel);

    // `from_start_key` names the key that also starts, for Start's tip.
    void refresh_texts(const QString& from_start_key);
    void set_start_enabled(bool enabled);
    // Back from playing, the keyboard is on Start again, as it was when
    // pressed, rather than wherever hiding it sent the focus.
    void focus_start();
    void set_status(const QString& text);

private:
    QPushButton* start_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QLabel* status_label_ = nullptr;
};

}  // namespace tarnfold

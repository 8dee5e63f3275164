// SPDX-License-Identifier: AGPL-3.0-or-later
// Modal message boxes, with a hook that lets tests answer them instead.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnfold {

struct MessageBoxes {
    enum class Kind { Info, Warning, Error, Question };
    // Receives every box instead of showing it; the result answers a question.
    using Handler = std::function<bool(Kind kind, const QString& title, const QString& body)>;

    // An empty handler restores the real boxes.
    static void set_test_handler(Handler handler);
};

void show_info(QWidget* parent, const QString& title, const QString& body);
void show_warning(QWidget* parent, const QString& title, const QString& body);
void show_error(QWidget* parent, const QString& title, const QString& body);
// True when the user answers yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& body);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/message_boxes.h"

#include <QMessageBox>

namespace tarnfold {

namespace {

// Each function here first looks for an installed handler and, if there is one, passes it the
// box's kind, title and body and opens nothing; otherwise it runs the matching modal QMessageBox.
// The handler is a single process-wide object that set_test_handler replaces.
MessageBoxes::Handler& test_handler()
{
    static MessageBoxes::Handler handler;
    return handler;
}

}  // namespace

void MessageBoxes::set_test_handler(Handler handler)
{
    test_handler() = std::move(handler);
}

void show_info(QWidget* parent, const QString& title, const QString& body)
{
    if (test_handler()) {
        test_handler()(MessageBoxes::Kind::Info, title, body);
        return;
    }
    QMessageBox::information(parent, title, body);
}

void show_warning(QWidget* parent, const QString& title, const QString& body)
{
    if (test_handler()) {
        test_handler()(MessageBoxes::Kind::Warning, title, body);
        return;
    }
    QMessageBox::warning(parent, title, body);
}

void show_error(QWidget* parent, const QString& title, const QString& body)
{
    if (test_handler()) {
        test_handler()(MessageBoxes::Kind::Error, title, body);
        return;
    }
    QMessageBox::critical(parent, title, body);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& body)
{
    if (test_handler()) return test_handler()(MessageBoxes::Kind::Question, title, body);
    // Yes is the default button, so Enter accepts. Escape or closing the box counts as No and
    // gives false.
    return QMessageBox::question(parent, title, body, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

}  // namespace tarnfold

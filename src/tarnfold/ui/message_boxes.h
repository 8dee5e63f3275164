// SPDX-License-Identifier: AGPL-3.0-or-later
// Modal message boxes, with hooks that let tests answer them instead.
#pragma once

#include <QString>

#include <exception>
#include <functional>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace tarnfold {

struct MessageBoxes {
    enum class Kind { Info, Warning, Error, Question };
    // Receives every box instead of showing it; the result answers a question.
    // A box with a detail gets its text, a blank line and the detail as body.
    using Handler = std::function<bool(Kind kind, const QString& title, const QString& body)>;
    // Receives every box built and shown, not yet answered, and returns the
    // button that answers it (nullptr: the one Escape presses). Comes before
    // the handler, which then does not see the box.
    using Inspector = std::function<QAbstractButton*(QMessageBox& box)>;

    // An empty function restores the real boxes.
    static void set_test_handler(Handler handler);
    static void set_test_inspector(Inspector inspector);
};

// `detail`, when given, is shown below `body` in smaller type: the technical
// words of a failure, which the user may copy into a report.
void show_info(QWidget* parent, const QString& title, const QString& body, const QString& detail = {});
void show_warning(QWidget* parent, const QString& title, const QString& body, const QString& detail = {});
void show_error(QWidget* parent, const QString& title, const QString& body, const QString& detail = {});
// True when the user answers yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& body);
// A question whose buttons say what they do ("Generate", "Cancel"); true
// for `accept`, which is the default. Escape answers `reject`.
bool ask_to_confirm(QWidget* parent, const QString& title, const QString& body, const QString& accept,
                    const QString& reject);

// The sentence, in the interface language, that tells the user what kind of
// failure `error` is; the error's own message is in Spanish, for the logs.
QString failure_sentence(const std::exception& error);
// An error box: that sentence, and the error's own message as its detail.
void show_failure(QWidget* parent, const QString& title, const std::exception& error);
void show_failure(QWidget* parent, const QString& title, const std::exception_ptr& error);

}  // namespace tarnfold

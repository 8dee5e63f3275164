// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/message_boxes.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <new>
#include <system_error>

#include "tarnfold/i18n.h"
#include "tarnfold/palette.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/erasure_coding_service.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// The detail's size beside the theme's 13 points of the box's text.
constexpr double DETAIL_POINTS = 11;

// The function-local static starts empty and lives until the program ends. It is returned by
// reference, so set_test_handler assigns the very object that show_box reads.
MessageBoxes::Handler& test_handler()
{
    static MessageBoxes::Handler handler;
    return handler;
}

// Kept the same way as the handler, but read in two places: show_box uses it to pass over the
// handler, and run uses it to get the answer.
MessageBoxes::Inspector& test_inspector()
{
    static MessageBoxes::Inspector inspector;
    return inspector;
}

QMessageBox::Icon icon_of(MessageBoxes::Kind kind)
{
    switch (kind) {
    case MessageBoxes::Kind::Info: return QMessageBox::Information;
    case MessageBoxes::Kind::Warning: return QMessageBox::Warning;
    case MessageBoxes::Kind::Error: return QMessageBox::Critical;
    // Leaves the switch for the return below it, so the function yields an icon on every path.
    case MessageBoxes::Kind::Question: break;
    }
    return QMessageBox::Question;
}

// Texts are shown as written: a file name holding "<b>" is no markup.
void set_texts(QMessageBox& box, const QString& body, const QString& detail)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(body);
    if (detail.isEmpty()) return;
    box.setInformativeText(detail);
    // The label exists only once setInformativeText has run, and it is found by Qt's internal
    // object name. If the lookup fails, the detail is still shown, just without this styling.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(theme_font(QApplication::font().family(), DETAIL_POINTS));
        QPalette muted = label->palette();
        muted.setColor(QPalette::WindowText, QColor(MUTED));
        label->setPalette(muted);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

// The clicked button; the inspector, when set, answers instead of the user.
QAbstractButton* run(QMessageBox& box)
{
    if (test_inspector()) {
        box.show();
        // The box is shown with show() rather than exec(), so no nested event loop waits for a
        // click while the inspector looks at it.
        QAbstractButton* answer = test_inspector()(box);
        if (!answer) answer = box.escapeButton();
        box.hide();
        return answer;
    }
    // Blocks until the box is closed. Escape counts as the escape button set by the caller, so
    // clickedButton() then returns that one.
    box.exec();
    return box.clickedButton();
}

// One box of `kind` with the buttons `add_buttons` adds; the handler, when
// set, answers with true for `accept`.
bool show_box(MessageBoxes::Kind kind, QWidget* parent, const QString& title, const QString& body,
              const QString& detail, const std::function<QAbstractButton*(QMessageBox&)>& add_buttons)
{
    // No QMessageBox is built on this path and add_buttons never runs. Body "A" with detail "B"
    // reaches the handler as "A", a blank line and "B".
    if (!test_inspector() && test_handler()) {
        return test_handler()(kind, title, detail.isEmpty() ? body : body + QStringLiteral("\n\n") + detail);
    }
    // The text is left empty here and NoButton is passed, because set_texts fills in the words
    // after choosing plain text and add_buttons supplies the buttons.
    QMessageBox box(icon_of(kind), title, QString(), QMessageBox::NoButton, parent);
    set_texts(box, body, detail);
    QAbstractButton* accept = add_buttons(box);
    // Buttons are compared by address while the box that owns them is still alive. Any answer
    // other than the accept button gives false.
    return run(box) == accept;
}

// The one button is both default and escape button, so Enter and Escape both close the box.
QAbstractButton* ok_button(QMessageBox& box)
{
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    return ok;
}

}  // namespace

// Stays in force for every later box until it is set again; nothing resets it by itself.
void MessageBoxes::set_test_handler(Handler handler)
{
    test_handler() = std::move(handler);
}

void MessageBoxes::set_test_inspector(Inspector inspector)
{
    test_inspector() = std::move(inspector);
}

void show_info(QWidget* parent, const QString& title, const QString& body, const QString& detail)
{
    show_box(MessageBoxes::Kind::Info, parent, title, body, detail, ok_button);
}

void show_warning(QWidget* parent, const QString& title, const QString& body, const QString& detail)
{
    show_box(MessageBoxes::Kind::Warning, parent, title, body, detail, ok_button);
}

void show_error(QWidget* parent, const QString& title, const QString& body, const QString& detail)
{
    show_box(MessageBoxes::Kind::Error, parent, title, body, detail, ok_button);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& body)
{
    // Enter answers Yes and Escape answers No, which show_box turns into true and false.
    return show_box(MessageBoxes::Kind::Question, parent, title, body, {}, [](QMessageBox& box) {
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        box.setEscapeButton(box.addButton(QMessageBox::No));
        box.setDefaultButton(yes);
        return yes;
    });
}

bool ask_to_confirm(QWidget* parent, const QString& title, const QString& body, const QString& accept,
                    const QString& reject)
{
    // Capturing by reference is fine because show_box calls the lambda before it returns. The
    // object names identify the buttons whatever their captions say.
    return show_box(MessageBoxes::Kind::Question, parent, title, body, {}, [&](QMessageBox& box) {
        QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
        yes->setObjectName(QStringLiteral("acceptButton"));
        QPushButton* no = box.addButton(reject, QMessageBox::RejectRole);
        no->setObjectName(QStringLiteral("rejectButton"));
        box.setEscapeButton(no);
        box.setDefaultButton(yes);
        return yes;
    });
}

QString failure_sentence(const std::exception& error)
{
    // The first match wins and the generic key stays if none fits. The program's own types are
    // tested before the standard ones, so one derived from std::system_error would still get its
    // own sentence.
    const char* key = "error.unexpected";
    if (dynamic_cast<const FileAccessError*>(&error)) key = "error.fileAccess";
    else if (dynamic_cast<const TransferError*>(&error) || dynamic_cast<const ErasureCodingError*>(&error))
        key = "error.transfer";
    else if (dynamic_cast<const QrGenerationError*>(&error)) key = "error.codes";
    else if (dynamic_cast<const std::system_error*>(&error)) key = "error.system";
    else if (dynamic_cast<const std::bad_alloc*>(&error)) key = "error.memory";
    return get_i18n().tq(key);
}

void show_failure(QWidget* parent, const QString& title, const std::exception& error)
{
    show_error(parent, title, failure_sentence(error), qstr(error.what()));
}

void show_failure(QWidget* parent, const QString& title, const std::exception_ptr& error)
{
    try {
        // Rethrowing is how the stored exception's type is recovered. A null pointer skips it and,
        // like a thrown object not derived from std::exception, ends at the generic box below,
        // which has no detail.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        show_failure(parent, title, e);
        return;
    } catch (...) {
    }
    show_error(parent, title, get_i18n().tq("error.unexpected"));
}

}  // namespace tarnfold

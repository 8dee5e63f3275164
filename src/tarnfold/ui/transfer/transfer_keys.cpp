// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/transfer_keys.h"

#include <QKeySequence>
#include <QWidget>

namespace tarnfold {

// Binds three shortcuts to the top-level window instead of the widget, so they work wherever the
// focus is inside that window. The constructor makes them and ties their actions to the context
// object. Escape starts disabled and is switched with full screen; release deletes the three.
TransferKeys::TransferKeys(QWidget* widget, QObject* context, Actions actions)
{
    QWidget* window = widget->window();
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), window, nullptr, nullptr, Qt::WindowShortcut);
    escape_->setEnabled(false);
    QObject::connect(escape_, &QShortcut::activated, context, std::move(actions.escape));
    from_start_key_ = new QShortcut(QKeySequence(FROM_START_KEY), window, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(from_start_key_, &QShortcut::activated, context, std::move(actions.from_start));
    fullscreen_key_ = new QShortcut(QKeySequence(FULLSCREEN_KEY), window, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(fullscreen_key_, &QShortcut::activated, context, std::move(actions.fullscreen));
}

void TransferKeys::set_escape_enabled(bool enabled)
{
    if (escape_) escape_->setEnabled(enabled);
}

void TransferKeys::release()
{
    // A QPointer turns null once its shortcut is gone and deleting null does nothing, so this also
    // works after the window has deleted its children.
    delete escape_.data();
    delete from_start_key_.data();
    delete fullscreen_key_.data();
}

}  // namespace tarnfold

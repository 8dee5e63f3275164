// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/shortcuts.h"

namespace tarnfold {

QKeySequence choose_folder_keys()
{
    return QKeySequence(Qt::CTRL | Qt::Key_O);
}

QList<QKeySequence> generate_keys()
{
    // The keypad's Enter first: "Ctrl+Enter" is what the tooltip says.
    return {QKeySequence(Qt::CTRL | Qt::Key_Enter), QKeySequence(Qt::CTRL | Qt::Key_Return)};
}

QKeySequence about_keys()
{
    return QKeySequence(Qt::Key_F1);
}

QList<QKeySequence> close_keys()
{
    return {QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)};
}

QString with_keys(const QString& text, const QKeySequence& keys)
{
    return QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText));
}

}  // namespace tarnfold

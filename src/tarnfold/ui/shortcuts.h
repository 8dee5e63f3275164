// SPDX-License-Identifier: AGPL-3.0-or-later
// The window's keys, and the tooltips that name them.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

namespace tarnfold {

// The home screen's "Choose folder".
QKeySequence choose_folder_keys();
// Generate, from anywhere on the home screen: Ctrl+Enter (either Enter key).
QList<QKeySequence> generate_keys();
// The about box, from either screen.
QKeySequence about_keys();
// Closing the window, from either screen.
QList<QKeySequence> close_keys();

// "text (Ctrl+O)": the keys as this platform writes them.
QString with_keys(const QString& text, const QKeySequence& keys);

}  // namespace tarnfold

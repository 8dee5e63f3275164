// SPDX-License-Identifier: AGPL-3.0-or-later
// The look the transfer screen's cards share: a white card with a border,
// labels on its colour, and rows with margins around them.
#pragma once

#include <QMargins>
#include <QString>

#include "tarnfold/palette.h"

class QFrame;
class QLabel;
class QWidget;

namespace tarnfold {

QLabel* make_label(QWidget* parent, const char* name, const QString& family, double points, bool bold,
                   const char* colour, const char* background = SURFACE);

// Names `card` and gives it the card's colour and border.
void style_card(QFrame* card, const char* name);

// Plain containers take the card's colour, not the window's.
void on_surface(QWidget* widget);

// A row of the screen: `inner` with margins around it.
QWidget* boxed(QWidget* parent, QWidget* inner, const QMargins& margins);

}  // namespace tarnfold

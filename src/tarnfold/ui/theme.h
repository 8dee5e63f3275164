// SPDX-License-Identifier: AGPL-3.0-or-later
// The one light theme: palette, font family and named styles.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "tarnfold/palette.h"

class QWidget;

namespace tarnfold {

// The keyboard focus ring: its width, and how far it stands outside the
// focused widget (a gap of 2 pixels between).
inline constexpr int FOCUS_RING_WIDTH = 2;
inline constexpr int FOCUS_RING_OUTSET = 4;

// "Segoe UI" on Windows, "Helvetica Neue" on macOS, "Helvetica" elsewhere.
QString font_family();

// Configures the application style, palette and the style sheet of every
// named style, the focus ring that follows the keyboard focus in every
// window, and the main window's background; returns the font family.
QString apply_theme(QWidget* root);

// A font of the theme: `points` in the theme's units (on Windows one point is
// one pixel at 96 DPI, as for the named styles), normal or bold.
QFont theme_font(const QString& family, double points, bool bold = false);

// Gives a widget one of the named styles ("Primary.TButton", "Card.TLabel",
// ...); the style sheet selects on this dynamic property.
void set_style(QWidget* widget, const char* style_name);

}  // namespace tarnfold

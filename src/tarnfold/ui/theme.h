// The one light theme: palette, font family and named styles.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace tarnfold {

inline constexpr const char* BG = "#F5F5F7";
inline constexpr const char* SURFACE = "#FFFFFF";
inline constexpr const char* TEXT = "#1D1D1F";
inline constexpr const char* MUTED = "#6E6E73";
inline constexpr const char* ACCENT = "#2F80ED";
inline constexpr const char* ACCENT_HOVER = "#256FCF";
inline constexpr const char* ACCENT_PRESSED = "#1C5BB8";
inline constexpr const char* SELECTION = "#D6E8FC";
inline constexpr const char* BORDER = "#E5E5EA";
inline constexpr const char* DANGER = "#DC2626";
inline constexpr const char* DANGER_HOVER = "#B91C1C";
inline constexpr const char* TRACK = "#E8E8ED";
// Text of disabled buttons and menu entries.
inline constexpr const char* DISABLED_TEXT = "#A1A1A6";

// "Segoe UI" on Windows, "Helvetica Neue" on macOS, "Helvetica" elsewhere.
QString font_family();

// Configures the application style, palette and the style sheet of every
// named style, and the main window's background; returns the font family.
QString apply_theme(QWidget* root);

// A font of the theme: `points` in the theme's units (on Windows one point is
// one pixel at 96 DPI, as for the named styles), normal or bold.
QFont theme_font(const QString& family, double points, bool bold = false);

// Gives a widget one of the named styles ("Primary.TButton", "Card.TLabel",
// ...); the style sheet selects on this dynamic property.
void set_style(QWidget* widget, const char* style_name);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The colours of the one light theme, shared by widgets and by the
// widget-free frame composer.
#pragma once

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

}  // namespace tarnfold

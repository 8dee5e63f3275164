// SPDX-License-Identifier: AGPL-3.0-or-later
// A file name as it may be drawn: names come from folders and archives that
// anyone may have made, and some characters would otherwise disguise them.
#pragma once

#include <QString>

namespace tarnfold {

// At most this many combining marks are kept on one character.
inline constexpr int MAX_COMBINING_MARKS = 2;

// `name` with the bidirectional controls that reorder text removed (U+202A
// to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C), so that
// "factura\u202Efdp.exe" cannot pass for a PDF; with each control character
// (C0, DEL, C1) replaced by U+FFFD, which shows; and with the combining marks
// on one character cut to MAX_COMBINING_MARKS, so they cannot smear over
// other rows. Everything else is kept as it is.
QString display_name(const QString& name);

}  // namespace tarnfold

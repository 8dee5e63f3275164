// SPDX-License-Identifier: AGPL-3.0-or-later
// Check boxes and kind badges of the file table and the transfer screen's
// file card, each drawn once and kept.
#pragma once

#include <QColor>
#include <QImage>

#include <map>
#include <utility>

#include "tarnfold/models/file_item.h"

namespace tarnfold {

inline constexpr int ICON_SIZE = 22;      // square kind badge
inline constexpr int ICON_TEXT_GAP = 10;  // transparent gap between badge and name text
inline constexpr int CHECK_SIZE = 26;     // square check box
inline constexpr int CHECK_ICON_GAP = 8;  // gap between check box and badge

struct KindBadge {
    const char* color;
    char letter;
};

// Colour and letter of a kind's badge.
KindBadge kind_badge(FileKind kind);

class FileIconService {
public:
    FileIconService() = default;
    FileIconService(const FileIconService&) = delete;
    FileIconService& operator=(const FileIconService&) = delete;

    // Check box and badge side by side, 66 x 26.
    const QImage& row_photo(FileKind kind, bool checked);
    // The badge followed by its transparent gap, 32 x 22.
    const QImage& photo(FileKind kind);
    // The check box alone, 26 x 26.
    const QImage& check_photo(bool checked);

private:
    // Widgets show these images without a copy of their own, so they live as
    // long as the service; std::map keeps the references stable.
    std::map<bool, QImage> checks_;
    std::map<FileKind, QImage> badges_;
    std::map<std::pair<FileKind, bool>, QImage> rows_;
};

}  // namespace tarnfold

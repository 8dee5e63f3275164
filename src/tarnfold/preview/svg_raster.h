// SPDX-License-Identifier: AGPL-3.0-or-later
// Drawings (SVG) as pictures for the preview.
#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>

namespace tarnfold {

// Real drawings are far smaller; a larger file is refused unread.
inline constexpr std::int64_t MAX_SVG_BYTES = 16ll << 20;

// The drawing over white, fitted within max_edge x max_edge; small drawings
// (icons) are enlarged to `min_edge` on their longer side so that they show
// crisp. Throws std::runtime_error when the file is too large or no drawing.
QImage render_svg(const std::filesystem::path& path, int max_edge, int min_edge = 512);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Drawings (SVG) as pictures for the preview.
#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>

namespace tarnfold {

// Real drawings are far smaller; a larger file is refused unread.
inline constexpr std::int64_t MAX_SVG_BYTES = 16ll << 20;
// The pictures a drawing may hold itself (data: addresses), all together.
inline constexpr std::int64_t MAX_SVG_INLINE_BYTES = 4ll << 20;

// The drawing over white, fitted within max_edge x max_edge; small drawings
// (icons) are enlarged to `min_edge` on their longer side so that they show
// crisp. Nothing but the file is read: addresses of other files (paths,
// file: and every other scheme), style sheets on disk, CSS url() and
// @import, and entities are left out before drawing; pictures held in the
// file as base64 PNG, JPEG, GIF, WebP or BMP data stay, up to
// MAX_SVG_INLINE_BYTES in all. Throws std::runtime_error when the file is
// too large or no drawing.
QImage render_svg(const std::filesystem::path& path, int max_edge, int min_edge = 512);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The export's PNG pictures, written with libpng for speed: the pictures are
// large and flat, and the format's general-purpose settings cost most of an
// export's time.
#pragma once

#include <filesystem>
#include <optional>

#include <QImage>

namespace pollenwick_export {

// The picture as one 8-bit grey plane when every pixel is grey (R = G = B),
// else nothing.
std::optional<QImage> grey_plane(const QImage& image);

// Writes `image` to `file`: 8-bit grey when every pixel is grey, else 8-bit
// RGB; no row filter and zlib level 1. Throws std::runtime_error.
void write_png(const std::filesystem::path& file, const QImage& image);

}  // namespace pollenwick_export

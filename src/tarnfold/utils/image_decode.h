// SPDX-License-Identifier: AGPL-3.0-or-later
// Decoding images from files or bytes that may be hostile, and shrinking
// them for display.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>

namespace tarnfold {

// Images with more pixels than this are refused before any pixel is decoded
// (a 20,000 x 20,000 PNG would need 1.6 GB); 8192 x 8192 still passes.
inline constexpr std::int64_t MAX_DECODED_PIXELS = 8192ll * 8192;

// The first frame, pixels as stored (an orientation tag is not applied).
// Throws std::runtime_error when the data cannot be decoded or is too large.
// With `max_edge`, a JPEG is decoded at 1/2, 1/4 or 1/8 of its size (the
// decoder's own cheap reduction) when that still leaves it at least as large
// as fit_within(size, max_edge): a 12-megapixel photo then costs a quarter.
QImage decode_image(const std::filesystem::path& path, int max_edge = 0);
QImage decode_image(const QByteArray& bytes);

// RGB888; an alpha channel is dropped, not blended.
QImage to_rgb(const QImage& image);

// The size that fits `size` within max_edge x max_edge, never larger than
// `size`, keeping the aspect ratio: the longer side becomes max_edge and the
// shorter one the neighbouring integer whose ratio is closest (at least 1).
QSize fit_within(QSize size, int max_edge);

// RGB888 shrunk with the Lanczos filter to fit_within(size, max_edge).
QImage shrink_to_fit(const QImage& image, int max_edge);

}  // namespace tarnfold

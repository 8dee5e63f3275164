// SPDX-License-Identifier: AGPL-3.0-or-later
// The one place images are resized with a Lanczos filter.
#pragma once

#include <QImage>

namespace tarnfold {

// Resizes to exactly width x height with a Lanczos filter that low-passes
// when shrinking. Grayscale8 images stay grey (a third of the work of RGB,
// which suits QR codes); other RGB images come back as RGB888; images with
// alpha as ARGB32 (alpha is handled premultiplied, so edges do not bleed colour).
// A null image or a non-positive size gives a null image, and so does a size
// above MAX_RESIZE_PIXELS: past 2 GiB the scaler's own arithmetic overflows.
QImage lanczos_resize(const QImage& image, int width, int height);

// 100 megapixels: larger than any picture this program shows or sends.
inline constexpr qint64 MAX_RESIZE_PIXELS = 100'000'000;

}  // namespace tarnfold

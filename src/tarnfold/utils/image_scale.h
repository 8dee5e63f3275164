// The one place images are resized with a Lanczos filter.
#pragma once

#include <QImage>

namespace tarnfold {

// Resizes to exactly width x height with a Lanczos filter that low-passes
// when shrinking. Grayscale8 images stay grey (a third of the work of RGB,
// which suits QR codes); other RGB images come back as RGB888; images with
// alpha as ARGB32 (alpha is handled premultiplied, so edges do not bleed colour).
// A null image or a non-positive size gives a null image.
QImage lanczos_resize(const QImage& image, int width, int height);

}  // namespace tarnfold

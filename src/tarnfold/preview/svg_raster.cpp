// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/svg_raster.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tarnfold/utils/text.h"

namespace tarnfold {

// Sizes the picture from the drawing's own proportions: the longer side is brought into the range
// from min_edge to max_edge and the other side follows by the same factor.
QImage render_svg(const std::filesystem::path& path, int max_edge, int min_edge)
{
    QFile file(qstr(path));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("No se pudo abrir el dibujo");
    if (file.size() > MAX_SVG_BYTES) throw std::runtime_error("Dibujo demasiado grande");
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid()) throw std::runtime_error("Dibujo SVG no válido");
    QSizeF size = renderer.viewBoxF().size();
    // Written as a negated test so that a NaN side also counts as no size. The view box comes
    // first and the default size is the fallback.
    if (!(size.width() > 0 && size.height() > 0)) size = renderer.defaultSize();
    if (!(size.width() > 0 && size.height() > 0)) throw std::runtime_error("Dibujo SVG sin tamaño");
    const double longer = std::max(size.width(), size.height());
    // The inner min keeps the lower bound from passing the upper one, which std::clamp requires.
    // With bounds 512 and 2000, a 24 x 12 icon gets 512 / 24 and becomes 512 x 256.
    const double scale = std::clamp(longer, double(std::min(min_edge, max_edge)), double(max_edge)) / longer;
    // A very thin drawing could round to zero pixels and give a null image: 10000 x 1 at 0.2
    // becomes 2000 x 1.
    const QSize pixels(std::max(1, int(std::lround(size.width() * scale))),
                       std::max(1, int(std::lround(size.height() * scale))));
    QImage image(pixels, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    return image;
}

}  // namespace tarnfold

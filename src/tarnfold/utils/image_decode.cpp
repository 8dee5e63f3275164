// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/image_decode.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "tarnfold/utils/image_scale.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

QImage read_first_frame(QIODevice* device, int max_edge = 0)
{
    QImageReader reader(device);
    // Qt's own limit (128 MB) would refuse what the cap above lets through:
    // an 8192 x 8192 picture with alpha takes 256 MiB, and a reader may hold
    // a second buffer of the same size while converting.
    reader.setAllocationLimit(static_cast<int>(MAX_DECODED_PIXELS * 4 * 2 / (1024 * 1024)));
    // Phone photos stand as they were taken: their EXIF orientation is applied.
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && static_cast<std::int64_t>(size.width()) * size.height() > MAX_DECODED_PIXELS) {
        throw std::runtime_error("Imagen demasiado grande: " + std::to_string(size.width()) + "x" +
                                 std::to_string(size.height()));
    }
    if (max_edge > 0 && size.isValid() && reader.format() == "jpeg" &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize target = fit_within(size, max_edge);
        for (const int factor : {8, 4, 2}) {
            const QSize reduced(size.width() / factor, size.height() / factor);
            if (reduced.width() >= target.width() && reduced.height() >= target.height()) {
                reader.setScaledSize(reduced);
                break;
            }
        }
    }
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error("Imagen ilegible: " + reader.errorString().toStdString());
    return image;
}

// Pillow's rounding for thumbnails: of the floor and the ceiling of
// `number`, the one whose key is smaller (the floor on a tie), at least 1.
int round_aspect(double number, const std::function<double(int)>& key)
{
    const int low = static_cast<int>(std::floor(number));
    const int high = static_cast<int>(std::ceil(number));
    return std::max(key(high) < key(low) ? high : low, 1);
}

}  // namespace

QImage decode_image(const std::filesystem::path& path, int max_edge)
{
    QFile file(qstr(path));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("No se pudo abrir la imagen");
    return read_first_frame(&file, max_edge);
}

QImage decode_image(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read_first_frame(&buffer);
}

QImage to_rgb(const QImage& image)
{
    if (image.format() == QImage::Format_RGB888) return image;
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB888);
    // Transparent parts show the page behind them, white, not whatever
    // colour their invisible pixels hold (often black).
    QImage flat(image.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

QSize fit_within(QSize size, int max_edge)
{
    if (size.width() <= max_edge && size.height() <= max_edge) return size;
    const double aspect = static_cast<double>(size.width()) / size.height();
    const double box = max_edge;
    if (1.0 >= aspect) {
        return {round_aspect(box * aspect, [&](int n) { return std::abs(aspect - n / box); }), max_edge};
    }
    return {max_edge, round_aspect(box / aspect, [&](int n) { return n == 0 ? 0.0 : std::abs(aspect - box / n); })};
}

QImage shrink_to_fit(const QImage& image, int max_edge)
{
    const QImage rgb = to_rgb(image);
    const QSize target = fit_within(rgb.size(), max_edge);
    if (target == rgb.size()) return rgb;
    return lanczos_resize(rgb, target.width(), target.height());
}

}  // namespace tarnfold

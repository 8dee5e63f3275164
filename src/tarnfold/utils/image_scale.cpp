#include "tarnfold/utils/image_scale.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

namespace tarnfold {

QImage lanczos_resize(const QImage& image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0) return {};

    const bool alpha = image.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888;
    const AVPixelFormat pixels = alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    const QImage source = image.format() == format ? image : image.convertToFormat(format);
    if (source.size() == QSize(width, height)) {
        return alpha ? source.convertToFormat(QImage::Format_ARGB32) : source;
    }

    std::unique_ptr<SwsContext, void (*)(SwsContext*)> context(
        sws_getContext(source.width(), source.height(), pixels, width, height, pixels,
                       SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                       nullptr, nullptr),
        sws_freeContext);
    if (!context) return {};

    QImage out(width, height, format);
    const uint8_t* src_planes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int src_strides[4] = {static_cast<int>(source.bytesPerLine()), 0, 0, 0};
    uint8_t* dst_planes[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int dst_strides[4] = {static_cast<int>(out.bytesPerLine()), 0, 0, 0};
    sws_scale(context.get(), src_planes, src_strides, 0, source.height(), dst_planes, dst_strides);
    return alpha ? out.convertToFormat(QImage::Format_ARGB32) : out;
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/image_scale.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <list>
#include <memory>
#include <tuple>

namespace tarnfold {

namespace {

using Key = std::tuple<int, int, int, int, int>;  // source w, h, target w, h, pixel format

// Building a Lanczos context computes every filter tap; playback scales the
// same sizes frame after frame, so the last few contexts are kept per thread.
class ContextCache {
public:
    // The cache keeps ownership: the pointer holds until eight other keys have pushed its entry
    // out, so callers use it at once and never free it.
    SwsContext* get(int sw, int sh, int dw, int dh, AVPixelFormat format)
    {
        const Key key{sw, sh, dw, dh, static_cast<int>(format)};
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                // Relinks the entry at the front without moving it in memory, which keeps the list
                // ordered by last use.
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().second.get();
            }
        }
        SwsContext* context =
            sws_getContext(sw, sh, format, dw, dh, format,
                           SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                           nullptr, nullptr);
        if (!context) return nullptr;
        entries_.emplace_front(key, Context(context, sws_freeContext));
        // The back is the entry unused for longest; the new one is at the front, so the pointer
        // returned below stays valid.
        if (entries_.size() > CAPACITY) entries_.pop_back();
        return context;
    }

private:
    using Context = std::unique_ptr<SwsContext, void (*)(SwsContext*)>;
    static constexpr std::size_t CAPACITY = 8;
    std::list<std::pair<Key, Context>> entries_;
};

}  // namespace

QImage lanczos_resize(const QImage& image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0) return {};
    // Widened before multiplying: 50,000 x 50,000 is 2.5 billion, which does not fit a 32-bit int.
    if (qint64(width) * height > MAX_RESIZE_PIXELS) return {};

    const bool gray = image.format() == QImage::Format_Grayscale8;
    const bool alpha = !gray && image.hasAlphaChannel();
    const QImage::Format format = gray    ? QImage::Format_Grayscale8
                                  : alpha ? QImage::Format_RGBA8888_Premultiplied
                                          : QImage::Format_RGB888;
    // Must describe the same byte layout as the QImage format chosen above, since the scaler gets
    // only raw pointers.
    const AVPixelFormat pixels = gray ? AV_PIX_FMT_GRAY8 : alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    const QImage source = image.format() == format ? image : image.convertToFormat(format);
    if (source.size() == QSize(width, height)) {
        // Even with nothing to scale, alpha images are converted, so the result's format does not
        // depend on the size asked for.
        return alpha ? source.convertToFormat(QImage::Format_ARGB32) : source;
    }

    // A context has working buffers that two threads cannot share, hence one cache for each
    // thread.
    thread_local ContextCache cache;
    SwsContext* context = cache.get(source.width(), source.height(), width, height, pixels);
    if (!context) return {};

    QImage out(width, height, format);
    const uint8_t* src_planes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    // Rows are padded to 4 bytes, so the stride is not width times 3: an RGB row of 5 pixels takes
    // 16 bytes, not 15.
    const int src_strides[4] = {static_cast<int>(source.bytesPerLine()), 0, 0, 0};
    uint8_t* dst_planes[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int dst_strides[4] = {static_cast<int>(out.bytesPerLine()), 0, 0, 0};
    sws_scale(context, src_planes, src_strides, 0, source.height(), dst_planes, dst_strides);
    return alpha ? out.convertToFormat(QImage::Format_ARGB32) : out;
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/qr_service.h"

#include <qrencode.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include <QLoggingCategory>
#include <QString>

namespace tarnfold {

namespace {
// Encodes payloads as QR symbols with libqrencode, draws them as images and keeps frames of images
// in a bounded list. Both public image methods share one private path that tries level M, then
// level L, and encodes before drawing; the module count walks the same two levels, so it agrees
// with the image that would be drawn. The cache keeps its order of use in the list itself: lookups
// and stores move an entry to the back, and eviction takes from the front. Nothing here locks the
// cache, so threads sharing one must take turns.
Q_LOGGING_CATEGORY(lc, "tarnfold.playback.qr_service", QtInfoMsg)

struct QrcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrcodePtr = std::unique_ptr<QRcode, QrcodeDeleter>;

// Draws the symbol straight into the pixels: each module row is built once as
// a scanline and copied to the other scanlines of that row.
QImage draw_symbol(const QRcode& code, QImage::Format format)
{
    constexpr int scale = QrService::MODULE_PIXELS;
    constexpr int margin = QrService::QUIET_ZONE_MODULES * scale;
    constexpr std::uint8_t white = 0xFF;
    const int modules = code.width;
    // The quiet zone lies on both sides: 21 modules give 21 * 10 + 2 * 40 = 290 pixels.
    const int side = modules * scale + 2 * margin;

    QImage image(side, side, format);
    if (image.isNull()) throw std::bad_alloc();
    // Bytes per pixel, 3 for RGB888 and 1 for Grayscale8; the format must use whole bytes for the
    // fills below to work.
    const int depth = image.depth() / 8;
    std::uint8_t* bits = image.bits();
    // Padding bytes are written too, so equal symbols give equal buffers.
    const auto stride = static_cast<std::size_t>(image.bytesPerLine());

    std::memset(bits, white, stride * margin);
    std::memset(bits + stride * (side - margin), white, stride * margin);

    for (int row = 0; row < modules; ++row) {
        std::uint8_t* first = bits + stride * (margin + row * scale);
        std::memset(first, white, stride);
        const unsigned char* cells = code.data + static_cast<std::size_t>(row) * modules;
        int x = 0;
        while (x < modules) {
            // libqrencode keeps the colour in the lowest bit of a cell, 1 being dark; the other
            // bits describe the module's role and must be masked off.
            if ((cells[x] & 1) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < modules && (cells[x] & 1) != 0) ++x;
            // A run of dark modules is cleared at once: modules 0 to 6 in RGB888 start at byte 3 *
            // 40 = 120 and take 3 * 7 * 10 = 210 bytes.
            std::memset(first + depth * (margin + start * scale), 0,
                        static_cast<std::size_t>(depth * (x - start) * scale));
        }
        for (int copy = 1; copy < scale; ++copy) std::memcpy(first + stride * copy, first, stride);
    }
    return image;
}

}  // namespace

QImage QrService::generate(const Bytes& payload) const
{
    return generate(payload, QImage::Format_RGB888);
}

QImage QrService::generate_grey(const Bytes& payload) const
{
    return generate(payload, QImage::Format_Grayscale8);
}

QImage QrService::generate(const Bytes& payload, QImage::Format format) const
{
    if (auto image = make_image(payload, 'm', format)) return std::move(*image);
    if (auto image = make_image(payload, 'l', format)) return std::move(*image);
    throw QrGenerationError("El payload no cabe en un código QR (" + std::to_string(payload.size()) +
                            " bytes).");
}

int QrService::code_modules(std::size_t bytes) const
{
    if (bytes <= static_cast<std::size_t>(INT_MAX)) {
        // The content is irrelevant to the size, so zeros stand for the packet.
        const Bytes zeros(bytes, 0);
        for (const QRecLevel level : {QR_ECLEVEL_M, QR_ECLEVEL_L}) {
            const QrcodePtr code(QRcode_encodeData(static_cast<int>(bytes), zeros.data(), 0, level));
            if (code) return code->width + 2 * QUIET_ZONE_MODULES;
        }
    }
    throw QrGenerationError("El payload no cabe en un código QR (" + std::to_string(bytes) + " bytes).");
}

std::optional<QImage> QrService::make_image(const Bytes& payload, char level, QImage::Format format) const
{
    const QRecLevel ec_level = level == 'l' ? QR_ECLEVEL_L : QR_ECLEVEL_M;
    QrcodePtr code;
    // Stays in place when the size does not fit an int and the encoder is never called, so that
    // case is reported as too large.
    int error = ERANGE;
    if (payload.size() <= static_cast<std::size_t>(INT_MAX)) {
        errno = 0;
        // Version 0 lets the encoder pick the smallest symbol; it never raises the level.
        code.reset(QRcode_encodeData(static_cast<int>(payload.size()), payload.data(), 0, ec_level));
        error = errno;
    }
    if (!code) {
        // Running out of memory says nothing about the fit, so it must not lead to a retry at
        // level L.
        if (error == ENOMEM) throw std::bad_alloc();
        qCWarning(lc).noquote() << QStringLiteral("QR no cabe con corrección %1 (%2 bytes): %3")
                                       .arg(QString(QChar::fromLatin1(level)),
                                            QString::number(payload.size()),
                                            QString::fromStdString(
                                                std::generic_category().message(error)));
        return std::nullopt;
    }
    return draw_symbol(*code, format);
}

QrFrameCache::QrFrameCache(int max_frames) : max_frames_(max_frames) {}

std::list<QrFrameCache::Entry>::iterator QrFrameCache::find(int frame_index)
{
    // A handful of frames: a linear scan beats any index.
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->first == frame_index) return it;
    }
    return items_.end();
}

const std::vector<QImage>* QrFrameCache::get(int frame_index)
{
    const auto it = find(frame_index);
    if (it == items_.end()) return nullptr;
    // Splicing relinks the node without moving its contents, so `it` and the returned pointer stay
    // valid.
    items_.splice(items_.end(), items_, it);
    return &it->second;
}

// The size is compared as a signed number, so a capacity of zero or less empties the list, the new
// frame included.
void QrFrameCache::put(int frame_index, std::vector<QImage> images)
{
    if (const auto it = find(frame_index); it != items_.end()) {
        it->second = std::move(images);
        items_.splice(items_.end(), items_, it);
    } else {
        items_.emplace_back(frame_index, std::move(images));
    }
    while (!items_.empty() && static_cast<long long>(items_.size()) > max_frames_) items_.pop_front();
}

}  // namespace tarnfold

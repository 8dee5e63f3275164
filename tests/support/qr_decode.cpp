// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/qr_decode.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstring>

namespace tarnfold::testing {

bool packet_less(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size()) return a.size() < b.size();
    // Equal packets, two empty ones included, must compare false, as std::sort needs a strict
    // ordering.
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
}

std::vector<Bytes> decode_codes(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // The view only points at the pixels, so rgb must outlive the scan. The row stride is passed
    // because QImage pads rows to four bytes: 5 pixels take 15 bytes, stored as 16.
    const ZXing::ImageView view(rgb.constBits(), rgb.width(), rgb.height(), ZXing::ImageFormat::RGB,
                                static_cast<int>(rgb.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    std::vector<Bytes> packets;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid()) packets.emplace_back(result.bytes().begin(), result.bytes().end());
    }
    // Sorting makes the result independent of detection order.
    std::sort(packets.begin(), packets.end(), packet_less);
    return packets;
}

}  // namespace tarnfold::testing

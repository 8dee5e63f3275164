#include "code_reader.h"

#include <algorithm>
#include <cmath>

#include <ZXing/ReadBarcode.h>

namespace pollenwick_receive {

namespace {

using tarnfold::Bytes;

// A code whose side is more than this share of the picture's shorter side
// is the single large code of a START, END or burst frame.
constexpr double SOLO_SHARE = 0.5;
// A code whose centre is this share of its side or less from the picture's
// middle line sits in the middle row.
constexpr double MIDDLE_SHARE = 0.25;

struct Found {
    Bytes packet;
    cv::Point2d centre;
    double side = 0;
};

ZXing::DecodeHints hints(ZXing::Binarizer binarizer)
{
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::QRCode);
    h.setBinarizer(binarizer);
    // QR finder patterns are found at any angle, and codes on a screen are
    // large: rotated and downscaled passes would only double the time.
    h.setTryRotate(false);
    h.setTryDownscale(false);
    return h;
}

double distance(const ZXing::PointI& a, const ZXing::PointI& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::vector<Found> find_codes(const cv::Mat& grey, const cv::Rect& area,
                              ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage)
{
    const cv::Mat view = grey(area);
    const ZXing::ImageView image(view.data, view.cols, view.rows, ZXing::ImageFormat::Lum,
                                 static_cast<int>(view.step));
    std::vector<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints(binarizer))) {
        if (!result.isValid()) continue;
        const auto& p = result.position();
        Found f;
        f.packet.assign(result.bytes().begin(), result.bytes().end());
        f.centre = cv::Point2d((p.topLeft().x + p.topRight().x + p.bottomLeft().x + p.bottomRight().x) / 4.0 + area.x,
                               (p.topLeft().y + p.topRight().y + p.bottomLeft().y + p.bottomRight().y) / 4.0 + area.y);
        f.side = std::max(distance(p.topLeft(), p.topRight()), distance(p.topLeft(), p.bottomLeft()));
        found.push_back(std::move(f));
    }
    return found;
}

void add_distinct(std::vector<Bytes>& packets, Bytes packet)
{
    if (std::find(packets.begin(), packets.end(), packet) == packets.end()) packets.push_back(std::move(packet));
}

}  // namespace

PictureCodes read_codes(const cv::Mat& grey, int cells)
{
    PictureCodes out;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    const std::vector<Found> found = find_codes(grey, whole);
    const double shorter = std::min(grey.cols, grey.rows);
    for (const Found& f : found) {
        out.solo = out.solo || f.side > SOLO_SHARE * shorter;
        add_distinct(out.packets, f.packet);
    }
    if (cells < 2 || out.solo || static_cast<int>(found.size()) >= cells) return out;

    // Cells of the screen's grid: two side by side, or 2 x 2. Codes found
    // only across the middle of the picture mean the side-by-side layout.
    const int columns = 2;
    int rows = cells == 2 ? 1 : 2;
    if (!found.empty() && std::all_of(found.begin(), found.end(), [&](const Found& f) {
            return std::abs(f.centre.y - grey.rows / 2.0) < MIDDLE_SHARE * f.side;
        })) {
        rows = 1;
    }
    const int width = grey.cols / columns;
    const int height = grey.rows / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const cv::Rect cell(c * width, r * height, width, height);
            const bool has_code = std::any_of(found.begin(), found.end(), [&](const Found& f) {
                return cell.contains(cv::Point(static_cast<int>(f.centre.x), static_cast<int>(f.centre.y)));
            });
            if (has_code) continue;
            // The local binarizer misses some codes scaled to a fractional
            // module size that a plain threshold reads; a camera picture
            // rarely gets that far.
            std::vector<Found> alone = find_codes(grey, cell);
            if (alone.empty()) alone = find_codes(grey, cell, ZXing::Binarizer::FixedThreshold);
            for (Found& f : alone) add_distinct(out.packets, std::move(f.packet));
        }
    }
    return out;
}

}  // namespace pollenwick_receive

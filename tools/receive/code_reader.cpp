#include "code_reader.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include <ZXing/ReadBarcode.h>

namespace pollenwick_receive {

namespace {

using tarnfold::Bytes;

// The single large code of a START, END or burst frame takes more than this
// share of the picture's shorter side, and sits in the middle.
constexpr double SOLO_SHARE = 0.5;
// A code whose centre is this share of its side or less from a middle line
// of the picture sits on it; grid cells are at least half a side away.
constexpr double MIDDLE_SHARE = 0.25;
// An area is read again enlarged up to this side, at most three times and
// only when that is at least half as large again.
constexpr double ENLARGED_SIDE = 1500;
constexpr double MAX_SCALE = 3.0;
constexpr double MIN_SCALE = 1.5;
// A grid cell's side over its symbol's (without quiet zone), for the codes
// of a transfer: 141 modules against 133.
constexpr double GRID_PITCH_SHARE = 141.0 / 133.0;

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
                              ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage, double scale = 1.0)
{
    cv::Mat view = grey(area);
    if (scale != 1.0) cv::resize(view, view, cv::Size(), scale, scale, cv::INTER_LINEAR);
    const ZXing::ImageView image(view.data, view.cols, view.rows, ZXing::ImageFormat::Lum,
                                 static_cast<int>(view.step));
    std::vector<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints(binarizer))) {
        if (!result.isValid()) continue;
        const auto& p = result.position();
        Found f;
        f.packet.assign(result.bytes().begin(), result.bytes().end());
        const double x = (p.topLeft().x + p.topRight().x + p.bottomLeft().x + p.bottomRight().x) / 4.0;
        const double y = (p.topLeft().y + p.topRight().y + p.bottomLeft().y + p.bottomRight().y) / 4.0;
        f.centre = cv::Point2d(x / scale + area.x, y / scale + area.y);
        f.side = std::max(distance(p.topLeft(), p.topRight()), distance(p.topLeft(), p.bottomLeft())) / scale;
        found.push_back(std::move(f));
    }
    return found;
}

// The codes of one area, trying harder each time nothing is found: the
// local binarizer misses some codes scaled to a fractional module size, two
// or three pixels, that a plain threshold or an enlarged picture reads.
// Camera pictures are large enough to skip the enlarging.
std::vector<Found> find_codes_hard(const cv::Mat& grey, const cv::Rect& area, bool tried = false)
{
    std::vector<Found> found;
    if (!tried) found = find_codes(grey, area);
    if (found.empty()) found = find_codes(grey, area, ZXing::Binarizer::FixedThreshold);
    const double scale = std::min(MAX_SCALE, ENLARGED_SIDE / std::max(area.width, area.height));
    if (scale < MIN_SCALE) return found;
    if (found.empty()) found = find_codes(grey, area, ZXing::Binarizer::LocalAverage, scale);
    if (found.empty()) found = find_codes(grey, area, ZXing::Binarizer::FixedThreshold, scale);
    return found;
}

bool on_middle(double centre, int length, double side)
{
    return std::abs(centre - length / 2.0) < MIDDLE_SHARE * side;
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
    const double shorter = std::min(grey.cols, grey.rows);
    const auto record = [&](const std::vector<Found>& found) {
        for (const Found& f : found) {
            out.solo = out.solo || (f.side > SOLO_SHARE * shorter && on_middle(f.centre.x, grey.cols, f.side));
            add_distinct(out.packets, f.packet);
        }
    };
    std::vector<Found> found = find_codes(grey, whole);
    record(found);
    if (cells >= 2 && !out.solo && static_cast<int>(found.size()) < cells) {
        // Cells of the screen's grid: two side by side, or 2 x 2. Codes found
        // only across the middle of the picture mean the side-by-side layout.
        const int columns = 2;
        int rows = cells == 2 ? 1 : 2;
        if (!found.empty() && std::all_of(found.begin(), found.end(), [&](const Found& f) {
                return on_middle(f.centre.y, grey.rows, f.side);
            })) {
            rows = 1;
        }
        const int width = grey.cols / columns;
        const int height = grey.rows / rows;
        std::vector<Found> halves;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const cv::Rect cell(c * width, r * height, width, height);
                const bool has_code = std::any_of(found.begin(), found.end(), [&](const Found& f) {
                    return cell.contains(cv::Point(static_cast<int>(f.centre.x), static_cast<int>(f.centre.y)));
                });
                if (has_code) continue;
                const std::vector<Found> more = find_codes_hard(grey, cell);
                record(more);
                halves.insert(halves.end(), more.begin(), more.end());
            }
        }
        found.insert(found.end(), halves.begin(), halves.end());
    }
    if (cells >= 2 && !out.solo && !found.empty() && static_cast<int>(found.size()) < cells) {
        // The missing codes of a grid sit one cell away from a code found,
        // wherever the grid lies in the picture (a screen recording has the
        // progress strip above it): each such place is read alone.
        const std::vector<Found> seen = found;
        for (const Found& f : seen) {
            // Cells are the symbol with its 4-module quiet zone each side,
            // 8 pixels apart on the screen.
            const double pitch = f.side * GRID_PITCH_SHARE + 8;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const cv::Point2d centre(f.centre.x + dx * pitch, f.centre.y + dy * pitch);
                    if ((dx == 0 && dy == 0) || !whole.contains(cv::Point(centre))) continue;
                    const bool known = std::any_of(found.begin(), found.end(), [&](const Found& other) {
                        return std::hypot(other.centre.x - centre.x, other.centre.y - centre.y) < f.side / 2;
                    });
                    if (known) continue;
                    // The symbol and most of its quiet zone, no part of a neighbour.
                    const double half = f.side * 0.55;
                    const cv::Rect around(cv::Point(static_cast<int>(centre.x - half), static_cast<int>(centre.y - half)),
                                          cv::Point(static_cast<int>(centre.x + half), static_cast<int>(centre.y + half)));
                    const std::vector<Found> more = find_codes_hard(grey, around & whole);
                    record(more);
                    found.insert(found.end(), more.begin(), more.end());
                }
            }
        }
    }

    // One large code, read harder as a cell would be (its first try is done).
    if (out.packets.empty()) record(find_codes_hard(grey, whole, true));
    return out;
}

}  // namespace pollenwick_receive

// SPDX-License-Identifier: AGPL-3.0-or-later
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
// A code taller than this share of the picture leaves no room for a second
// row: the codes stand side by side.
constexpr double ONE_ROW_SHARE = 0.55;
// Areas are read again enlarged up to three times: zxing samples each
// module at one pixel, and a finer picture puts that pixel nearer the
// module's middle when the code is tilted or seen at a slant. Larger areas
// only up to this side.
constexpr double ENLARGED_SCALE = 3.0;
constexpr double MAX_ENLARGED_SIDE = 2600;
constexpr double MIN_SCALE = 1.25;
// A code expected next to one read is redrawn square and upright, at this
// many pixels per module, from where the read one says the screen lies.
constexpr double UPRIGHT_MODULE = 5.0;
constexpr double SYMBOL_MODULES = 133.0;
// The redrawn area reaches this share of a symbol's side past the symbol:
// the quiet zone and a margin for how far the estimate may be off.
constexpr double UPRIGHT_MARGIN = 0.07;
// Neighbouring codes lie this many symbol sides apart, centre to centre: a
// 2 x 2 grid packs them with their quiet zones, side by side they spread
// over a wide screen.
constexpr double MIN_PITCH = 1.0;
constexpr double MAX_PITCH = 1.3;
// A grid cell's side over its symbol's (without quiet zone), for the codes
// of a transfer: 141 modules against 133.
constexpr double GRID_PITCH_SHARE = 141.0 / 133.0;
// Cells read alone reach this share of a cell into their neighbours, so a
// code moved off its cell by a tilted or off-centre camera is still whole in
// one of them.
constexpr double CELL_OVERLAP = 0.3;
// Grey levels: an area whose spread is below this holds no code (a blank
// margin of the screen, the room around it).
constexpr double MIN_SPREAD = 18;

struct Found {
    Bytes packet;
    cv::Point2d centre;
    double side = 0;
    // The symbol's corners in the picture (top left, top right, bottom
    // right, bottom left as the screen shows it): where its neighbours lie,
    // along the screen's own rows and columns however it is tilted or
    // slanted.
    std::vector<cv::Point2f> corners;
};

ZXing::DecodeHints hints(ZXing::Binarizer binarizer)
{
    ZXing::DecodeHints h;
    h.setFormats(ZXing::BarcodeFormat::QRCode);
    h.setBinarizer(binarizer);
    h.setTryHarder(true);
    // QR finder patterns are found at any angle, and codes on a screen are
    // large: rotated and downscaled passes would only double the time.
    h.setTryRotate(false);
    h.setTryDownscale(false);
    return h;
}

cv::Point2f point(const ZXing::PointI& p)
{
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

// The codes of `view`, whose points `to_picture` (3 x 3) maps back into the
// picture.
std::vector<Found> find_in(const cv::Mat& view, const cv::Matx33d& to_picture, ZXing::Binarizer binarizer)
{
    const ZXing::ImageView image(view.data, view.cols, view.rows, ZXing::ImageFormat::Lum,
                                 static_cast<int>(view.step));
    std::vector<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints(binarizer))) {
        if (!result.isValid()) continue;
        const auto& p = result.position();
        Found f;
        f.packet.assign(result.bytes().begin(), result.bytes().end());
        const std::vector<cv::Point2f> seen{point(p.topLeft()), point(p.topRight()), point(p.bottomRight()),
                                            point(p.bottomLeft())};
        cv::perspectiveTransform(seen, f.corners, cv::Mat(to_picture));
        f.centre = (cv::Point2d(f.corners[0]) + cv::Point2d(f.corners[1]) + cv::Point2d(f.corners[2]) +
                    cv::Point2d(f.corners[3])) / 4;
        f.side = std::max(cv::norm(f.corners[1] - f.corners[0]), cv::norm(f.corners[3] - f.corners[0]));
        found.push_back(std::move(f));
    }
    return found;
}

// Maps an area's own pixels, enlarged `scale` times, back into the picture.
cv::Matx33d from_area(const cv::Rect& area, double scale)
{
    return {1 / scale, 0, static_cast<double>(area.x), 0, 1 / scale, static_cast<double>(area.y), 0, 0, 1};
}

std::vector<Found> find_codes(const cv::Mat& grey, const cv::Rect& area,
                              ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage)
{
    return find_in(grey(area), from_area(area, 1.0), binarizer);
}

bool has_contrast(const cv::Mat& grey, const cv::Rect& area)
{
    cv::Mat small;
    // A coarse look is enough, and quick on large areas.
    const double shrink = std::min(1.0, 128.0 / std::max(area.width, area.height));
    cv::resize(grey(area), small, cv::Size(), shrink, shrink, cv::INTER_AREA);
    cv::Scalar mean, spread;
    cv::meanStdDev(small, mean, spread);
    return spread[0] >= MIN_SPREAD;
}

// The codes of one area, trying harder each time nothing is found. The
// local binarizer misses codes whose modules are a fractional number of
// pixels, blurred or tilted, that an enlarged copy reads; a threshold taken
// from the area's own histogram, or a fixed one after stretching its
// levels, reads some of the rest (uneven light, lost contrast).
std::vector<Found> find_codes_hard(const cv::Mat& grey, const cv::Rect& area, const std::function<bool()>& stopped,
                                   bool tried = false)
{
    std::vector<Found> found;
    if (area.width < 16 || area.height < 16) return found;
    if (!tried) found = find_codes(grey, area);
    const double scale = std::min(ENLARGED_SCALE, MAX_ENLARGED_SIDE / std::max(area.width, area.height));
    cv::Mat view = grey(area);
    if (scale >= MIN_SCALE) {
        if (!found.empty() || stopped()) return found;
        cv::resize(view, view, cv::Size(), scale, scale, cv::INTER_CUBIC);
        found = find_in(view, from_area(area, scale), ZXing::Binarizer::LocalAverage);
    }
    const cv::Matx33d back = from_area(area, scale >= MIN_SCALE ? scale : 1.0);
    if (found.empty() && !stopped()) found = find_in(view, back, ZXing::Binarizer::GlobalHistogram);
    if (found.empty() && !stopped()) {
        cv::Mat stretched;
        cv::normalize(view, stretched, 0, 255, cv::NORM_MINMAX);
        found = find_in(stretched, back, ZXing::Binarizer::FixedThreshold);
    }
    return found;
}

// The code one grid cell (`dx`, `dy`) away from `known`, redrawn square and
// upright from the plane `known` shows: neither tilt nor slant is left for
// zxing to follow across 133 modules. Empty when that place is mostly
// outside the picture or blank.
std::vector<Found> find_next_to(const cv::Mat& grey, const Found& known, int dx, int dy,
                                const std::function<bool()>& stopped)
{
    // Symbol sides (0 to 1 across the known symbol) to picture pixels.
    const std::vector<cv::Point2f> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const cv::Matx33d to_picture = cv::getPerspectiveTransform(unit, known.corners);
    // Along the way to the neighbour the gap between codes depends on the
    // layout and the screen's shape: the area spans every pitch it can have.
    const auto from = [](int d) {
        return d == 0 ? -UPRIGHT_MARGIN : d > 0 ? MIN_PITCH - UPRIGHT_MARGIN : -MAX_PITCH - UPRIGHT_MARGIN;
    };
    const auto span = [](int d) { return 1 + 2 * UPRIGHT_MARGIN + (d == 0 ? 0 : MAX_PITCH - MIN_PITCH); };
    const double pixels = SYMBOL_MODULES * UPRIGHT_MODULE;  // per symbol side
    const cv::Size size(static_cast<int>(span(dx) * pixels), static_cast<int>(span(dy) * pixels));
    const cv::Matx33d to_unit(1 / pixels, 0, from(dx), 0, 1 / pixels, from(dy), 0, 0, 1);
    const cv::Matx33d back = to_picture * to_unit;

    // Where the area lies in the picture: mostly inside, and not blank.
    std::vector<cv::Point2f> outline;
    const auto w = static_cast<float>(size.width);
    const auto h = static_cast<float>(size.height);
    const std::vector<cv::Point2f> square{{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::perspectiveTransform(square, outline, cv::Mat(back));
    const cv::Rect bounds = cv::boundingRect(outline);
    const cv::Rect inside = bounds & cv::Rect(0, 0, grey.cols, grey.rows);
    if (inside.area() < 0.7 * bounds.area() || !has_contrast(grey, inside) || stopped()) return {};

    cv::Mat upright;
    cv::warpPerspective(grey, upright, cv::Mat(back), size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    std::vector<Found> found = find_in(upright, back, ZXing::Binarizer::LocalAverage);
    if (found.empty() && !stopped()) found = find_in(upright, back, ZXing::Binarizer::GlobalHistogram);
    if (found.empty() && !stopped()) {
        cv::normalize(upright, upright, 0, 255, cv::NORM_MINMAX);
        found = find_in(upright, back, ZXing::Binarizer::FixedThreshold);
    }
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

// The cells of the screen's grid, each reaching into its neighbours: two
// side by side, or 2 x 2.
std::vector<cv::Rect> overlapping_cells(const cv::Rect& whole, int columns, int rows)
{
    std::vector<cv::Rect> cells;
    const double width = static_cast<double>(whole.width) / columns;
    const double height = static_cast<double>(whole.height) / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const cv::Point from(static_cast<int>((c - CELL_OVERLAP) * width), static_cast<int>((r - CELL_OVERLAP) * height));
            const cv::Point to(static_cast<int>((c + 1 + CELL_OVERLAP) * width),
                               static_cast<int>((r + 1 + CELL_OVERLAP) * height));
            cells.push_back(cv::Rect(from, to) & whole);
        }
    }
    return cells;
}

}  // namespace

PictureCodes read_codes(const cv::Mat& grey, int cells, const std::function<bool()>& stop)
{
    const auto stopped = [&] { return stop && stop(); };
    PictureCodes out;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    const double shorter = std::min(grey.cols, grey.rows);
    std::vector<Found> found;
    const auto record = [&](const std::vector<Found>& more) {
        for (const Found& f : more) {
            out.solo = out.solo || (f.side > SOLO_SHARE * shorter && on_middle(f.centre.x, grey.cols, f.side));
            // The same code in two cells (a burst) is two places, one packet.
            const bool known = std::any_of(found.begin(), found.end(), [&](const Found& k) {
                return cv::norm(k.centre - f.centre) < k.side / 2;
            });
            if (!known) found.push_back(f);
            add_distinct(out.packets, f.packet);
        }
    };
    // How many codes this picture should hold, as far as its codes tell.
    const auto expected = [&] {
        if (out.solo) return 1;
        // Codes only across the middle of the picture mean the side-by-side
        // layout too.
        const bool one_row = std::any_of(found.begin(), found.end(), [&](const Found& f) {
            return f.side > ONE_ROW_SHARE * grey.rows;
        }) || (!found.empty() && std::all_of(found.begin(), found.end(), [&](const Found& f) {
            return on_middle(f.centre.y, grey.rows, f.side);
        }));
        return one_row ? std::min(cells, 2) : cells;
    };
    record(find_codes(grey, whole));

    // A square in the middle holds one large code, or a whole 2 x 2 grid on
    // a wide screen, and is smaller to enlarge than the picture.
    const int middle_side = static_cast<int>(shorter);
    const cv::Rect middle((grey.cols - middle_side) / 2, (grey.rows - middle_side) / 2, middle_side, middle_side);
    if (found.empty() && !stopped()) {
        // Nothing to place the cells from: the middle, then the grid's cells,
        // overlapping, until one code is found; the codes then show where
        // the others are. Side by side first, whose cells also hold a 2 x 2
        // grid's columns.
        std::vector<cv::Rect> areas{middle};
        if (cells >= 2) {
            const std::vector<cv::Rect> halves = overlapping_cells(whole, 2, 1);
            areas.insert(areas.end(), halves.begin(), halves.end());
        }
        if (cells >= 4) {
            const std::vector<cv::Rect> quarters = overlapping_cells(whole, 2, 2);
            areas.insert(areas.end(), quarters.begin(), quarters.end());
        }
        for (const cv::Rect& area : areas) {
            if (!found.empty() || stopped()) break;
            if (has_contrast(grey, area)) record(find_codes_hard(grey, area, stopped, area == whole));
        }
    }
    if (cells >= 2 && !out.solo) {
        // The missing codes of a grid sit one cell away from a code found,
        // along the screen's rows and columns as the picture shows them,
        // wherever the grid lies (a screen recording has the progress strip
        // above it): each such place is read alone. Codes found here are
        // searched around in turn.
        std::vector<cv::Point2d> tried;
        for (std::size_t i = 0; i < found.size() && static_cast<int>(found.size()) < expected(); ++i) {
            const Found f = found[i];
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || static_cast<int>(found.size()) >= expected() || stopped()) continue;
                    // Cells are the symbol with its 4-module quiet zone each
                    // side, a few pixels apart on the screen.
                    const cv::Point2d across = (cv::Point2d(f.corners[1]) - cv::Point2d(f.corners[0]) +
                                                cv::Point2d(f.corners[2]) - cv::Point2d(f.corners[3])) / 2;
                    const cv::Point2d down = (cv::Point2d(f.corners[3]) - cv::Point2d(f.corners[0]) +
                                              cv::Point2d(f.corners[2]) - cv::Point2d(f.corners[1])) / 2;
                    const cv::Point2d centre = f.centre + (dx * across + dy * down) * GRID_PITCH_SHARE;
                    if (!whole.contains(cv::Point(centre))) continue;
                    const auto near = [&](const cv::Point2d& p) { return cv::norm(p - centre) < f.side / 2; };
                    if (std::any_of(found.begin(), found.end(), [&](const Found& k) { return near(k.centre); }) ||
                        std::any_of(tried.begin(), tried.end(), near)) {
                        continue;
                    }
                    tried.push_back(centre);
                    record(find_next_to(grey, f, dx, dy, stopped));
                }
            }
        }
    }

    // Nothing found anywhere: a last, cheap look with the picture's own
    // threshold.
    if (out.packets.empty() && !stopped()) record(find_codes(grey, whole, ZXing::Binarizer::GlobalHistogram));
    return out;
}

}  // namespace pollenwick_receive

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/frame_composer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QColor>
#include <QLoggingCategory>
#include <QPainter>

#include "tarnfold/palette.h"
#include "tarnfold/utils/image_scale.h"
#include "tarnfold/utils/logging.h"

namespace tarnfold {

namespace {

// Turns a position of the playback sequence into the picture to paint. images_at() finds the codes
// of a position and whether they are shown as a grid or as one large code; compose() then lays
// them out on a plain surface of the area's size. Codes are kept unscaled, control codes in
// members and grid frames in cache_ by frame index, so a change of area needs new scaling but no
// new codes. The size functions are shared by drawing and by pixels_per_module(), which keeps its
// answer equal to what is drawn.
Q_LOGGING_CATEGORY(lc, "tarnfold.playback.frame_composer", QtInfoMsg)

constexpr int SOLO_MIN_AREA = 80;
// The side used when either dimension of the area is below SOLO_MIN_AREA.
constexpr int SOLO_FALLBACK = 420;
constexpr int SOLO_MIN = 180;
constexpr double SOLO_FRACTION = 0.86;
// Smaller dimensions are counted as this much, which keeps the cell formula from going negative
// through margins and spacing.
constexpr int GRID_MIN_AREA = 200;
constexpr int GRID_MARGIN = 8;
constexpr int CELL_MIN = 96;
constexpr double CELL_FRACTION = 0.96;

// RGB32: what the screen paints without converting it first.
QImage blank_area(QSize area)
{
    // At least one pixel each way, since a QImage with an empty side is null and could not be
    // filled or drawn on.
    QImage image(std::max(area.width(), 1), std::max(area.height(), 1), QImage::Format_RGB32);
    image.fill(QColor(SURFACE));
    return image;
}

// Copies `source` into `target` (RGB32) with its top-left corner at `at`,
// clipped to the target. Grey codes are widened row by row, opaque RGB
// images copied row by row (Qt's own conversion of a large image would take
// threads from its pool, which the UI thread needs); others are painted so
// their alpha blends over the surface.
void blit(QImage& target, const QImage& source, QPoint at)
{
    // `at` may be negative when a code is larger than the area; the row loops below rely on this
    // clipping to stay inside both images.
    const QRect placed = QRect(at, source.size()).intersected(target.rect());
    if (placed.isEmpty()) return;
    if (source.hasAlphaChannel()) {
        QPainter painter(&target);
        painter.drawImage(at, source);
        return;
    }
    if (source.format() == QImage::Format_Grayscale8 && target.format() == QImage::Format_RGB32) {
        for (int row = 0; row < placed.height(); ++row) {
            // The offset skips the source columns cut off on the left: with at.x() = -10,
            // placed.x() is 0 and copying starts at source column 10.
            const uchar* src = source.constScanLine(placed.y() - at.y() + row) + (placed.x() - at.x());
            auto* dst = reinterpret_cast<QRgb*>(target.scanLine(placed.y() + row)) + placed.x();
            for (int x = 0; x < placed.width(); ++x) dst[x] = qRgb(src[x], src[x], src[x]);
        }
        return;
    }
    const QImage rgb = source.format() == target.format() ? source : source.convertToFormat(target.format());
    const int from_x = placed.x() - at.x();
    const int from_y = placed.y() - at.y();
    const auto depth = static_cast<std::size_t>(target.depth() / 8);
    const auto bytes = static_cast<std::size_t>(placed.width()) * depth;
    for (int row = 0; row < placed.height(); ++row) {
        const uchar* src = rgb.constScanLine(from_y + row) + static_cast<std::size_t>(from_x) * depth;
        uchar* dst = target.scanLine(placed.y() + row) + static_cast<std::size_t>(placed.x()) * depth;
        std::memcpy(dst, src, bytes);
    }
}

// Codes are black and white: kept as one grey plane, every later scaling
// does a third of the work of RGB for the same picture.
QImage code_image(const QrService& qr, const Bytes& packet)
{
    return qr.generate_grey(packet);
}

// Draws a code of whole modules into `target` (RGB32) with `per_module`
// screen pixels a module, its top-left corner at `at`: each module row is
// built once from the middle of the code's module and copied down.
void draw_modules(QImage& target, const QImage& code, QPoint at, int per_module)
{
    // The sampling below reads one byte per pixel, so any other format has to become grey first.
    const QImage grey = code.format() == QImage::Format_Grayscale8 ? code : code.convertToFormat(QImage::Format_Grayscale8);
    constexpr int pixels = QrService::MODULE_PIXELS;
    const int modules = grey.width() / pixels;
    const int side = modules * per_module;
    const QRect placed = QRect(at, QSize(side, side)).intersected(target.rect());
    if (placed.isEmpty()) return;
    std::vector<QRgb> row(static_cast<std::size_t>(side));
    for (int my = 0; my < modules; ++my) {
        // The middle row and column of a module are read, as far as possible from its neighbours,
        // so one sample stands for the whole module.
        const uchar* src = grey.constScanLine(my * pixels + pixels / 2);
        for (int mx = 0; mx < modules; ++mx) {
            const uchar g = src[mx * pixels + pixels / 2];
            std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(mx) * per_module, per_module, qRgb(g, g, g));
        }
        for (int k = 0; k < per_module; ++k) {
            const int y = at.y() + my * per_module + k;
            // Rows outside the target are skipped here; columns are clipped by the copy below,
            // which starts at placed.x().
            if (y < placed.top() || y > placed.bottom()) continue;
            std::memcpy(reinterpret_cast<QRgb*>(target.scanLine(y)) + placed.x(), row.data() + (placed.x() - at.x()),
                        static_cast<std::size_t>(placed.width()) * sizeof(QRgb));
        }
    }
}

// Puts `code` in the square `place` of `target`, at the size fit_code()
// gives, centred. `scaled` keeps the Lanczos results of this picture by
// symbol, so a symbol shown in several cells is scaled once.
void place_code(QImage& target, const QImage& code, const QRect& place, std::map<qint64, QImage>& scaled)
{
    const CodeFit fit = fit_code(code.size(), place.width());
    // Whole modules seldom fill the place exactly; a 190 pixel code in a 200 pixel place gets 5
    // pixels on each side.
    const int offset = (place.width() - fit.side) / 2;
    const QPoint at = place.topLeft() + QPoint(offset, offset);
    if (fit.nearest) {
        // fit.nearest is set only for a code made of whole modules and a side that is a multiple
        // of their number, so both divisions are exact.
        draw_modules(target, code, at, fit.side / (code.width() / QrService::MODULE_PIXELS));
        return;
    }
    // Copies of a QImage that share their pixels have the same cacheKey(), so repeated slots meet
    // here. The key does not include the size: a map may serve only one picture, whose places are
    // all equally large.
    auto done = scaled.find(code.cacheKey());
    if (done == scaled.end()) done = scaled.emplace(code.cacheKey(), lanczos_resize(code, fit.side, fit.side)).first;
    blit(target, done->second, at);
}

}  // namespace

// Chooses between sharp whole-pixel modules and resampling to the full side. With 41 modules in
// 400 pixels, 9 pixels a module give 369, above the 360 needed, so the code is drawn at 369. With
// 57 modules in 200 pixels, 3 a module give only 171, below 180, so it is resampled to 200.
CodeFit fit_code(QSize code, int side)
{
    const int pixels = QrService::MODULE_PIXELS;
    // Anything that is not a square of whole modules is resampled. The test for a width below one
    // module also keeps `modules` from being zero in the division that follows.
    if (code.width() != code.height() || code.width() < pixels || code.width() % pixels != 0) return {side, false};
    const int modules = code.width() / pixels;
    const int per_module = side / modules;
    // In integers: 90 % of the place, rounded up.
    if (per_module >= 1 && per_module * modules * 10 >= side * 9) return {per_module * modules, true};
    return {side, false};
}

// The worst case over both ways of showing a code, as the same sequence can hold grids and large
// single codes. Only sizes are needed, so no code is generated. Fewer than one module gives 0,
// which also avoids dividing by zero.
double pixels_per_module(QSize area, int qr_count, int modules)
{
    if (modules < 1) return 0.0;
    const QSize code(modules * QrService::MODULE_PIXELS, modules * QrService::MODULE_PIXELS);
    const int cell = fit_code(code, cell_size(area.width(), area.height(), qr_count)).side;
    const int solo = fit_code(code, solo_size(area.width(), area.height())).side;
    return static_cast<double>(std::min(cell, solo)) / modules;
}

// A share of the shorter side: 1920 x 1080 gives 1080 * 0.86 = 928. The minimum can exceed a small
// area: 100 x 100 gives 180, and solo_rect() then starts at -40 and the drawing is clipped.
int solo_size(int width, int height)
{
    if (width < SOLO_MIN_AREA || height < SOLO_MIN_AREA) return SOLO_FALLBACK;
    return std::max(SOLO_MIN, static_cast<int>(std::min(width, height) * SOLO_FRACTION));
}

// The largest square that fits both ways once margins and the gaps between cells are taken off,
// then slightly reduced. For a single cell in 1000 x 600, the height decides: 600 - 16 = 584,
// times 0.96 gives 560. CELL_MIN wins over fitting, so many cells in a small area can reach beyond
// it.
int cell_size(int width, int height, int qr_count)
{
    const auto [rows, columns] = qr_grid_shape(normalize_qr_count(qr_count));
    const int w = std::max(width, GRID_MIN_AREA);
    const int h = std::max(height, GRID_MIN_AREA);
    const double cell_w =
        static_cast<double>(w - 2 * GRID_MARGIN - QR_SPACING * (columns - 1)) / columns;
    const double cell_h = static_cast<double>(h - 2 * GRID_MARGIN - QR_SPACING * (rows - 1)) / rows;
    return std::max(CELL_MIN, static_cast<int>(std::min(cell_w, cell_h) * CELL_FRACTION));
}

// Slots run from left to right, then down: with 3 columns, slot 4 is in row 1, column 1. The
// result is in the coordinates of the area, because host already carries the centring offset.
QRect GridGeometry::cell_rect(int slot) const
{
    const int row = slot / columns;
    const int column = slot % columns;
    const int step = cell + QR_SPACING;
    return {host.x() + column * step, host.y() + row * step, cell, cell};
}

GridGeometry grid_geometry(QSize area, int qr_count)
{
    GridGeometry grid;
    std::tie(grid.rows, grid.columns) = qr_grid_shape(normalize_qr_count(qr_count));
    grid.cell = cell_size(area.width(), area.height(), qr_count);
    // The host encloses the cells and the gaps between them with no outer margin; what is left of
    // the area is split evenly around it. Its origin turns negative if the cells do not fit.
    const int width = grid.columns * grid.cell + (grid.columns - 1) * QR_SPACING;
    const int height = grid.rows * grid.cell + (grid.rows - 1) * QR_SPACING;
    grid.host = QRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    return grid;
}

QRect solo_rect(QSize area)
{
    const int side = solo_size(area.width(), area.height());
    return {(area.width() - side) / 2, (area.height() - side) / 2, side, side};
}

FrameComposer::FrameComposer(const PlaybackSequence& sequence, const Transfer& transfer,
                             const TransferService& transfers, const QrService& qr, int cache_frames)
    : sequence_(sequence), transfer_(transfer), transfers_(transfers), qr_(qr), cache_(cache_frames)
{
}

// Each image is built only if it is still missing. If one payload or code throws, those already
// made are kept and the next call goes on from there.
void FrameComposer::prepare_control_images()
{
    if (!start_image_) start_image_ = code_image(qr_, transfers_.build_start_payload(transfer_));
    if (!end_primary_image_) {
        end_primary_image_ = code_image(qr_, transfers_.build_end_primary_payload(transfer_));
    }
    if (!end_image_) end_image_ = code_image(qr_, transfers_.build_end_payload(transfer_));
}

// The first control position pays for all the control codes; later ones only look them up. A Grid
// kind arrives here when the sequence had no frame for the position, and gets the end code.
const QImage& FrameComposer::control_image(PositionKind kind)
{
    prepare_control_images();
    switch (kind) {
    case PositionKind::Start:
        return *start_image_;
    case PositionKind::EndPrimary:
        return *end_primary_image_;
    case PositionKind::Grid:
    case PositionKind::End:
        break;
    }
    return *end_image_;
}

// The result has one entry per slot of the grid; slots the frame does not fill stay null and are
// left blank when drawn. It is returned by value, so it does not depend on the cache entry staying
// alive; copying is cheap because QImage shares its pixels.
std::vector<QImage> FrameComposer::images_for_grid(const QrFrame& frame)
{
    if (const std::vector<QImage>* cached = cache_.get(frame.frame_index)) return *cached;
    std::vector<QImage> images(static_cast<std::size_t>(qr_count()));
    for (std::size_t slot = 0; slot < images.size() && slot < frame.slots.size(); ++slot) {
        const ShardRef& ref = frame.slots[slot];
        // Burst frames repeat one shard in every slot: render it once.
        const auto earlier = frame.slots.begin() + static_cast<std::ptrdiff_t>(slot);
        // Only earlier slots are searched, as those are already rendered. The copied image keeps
        // its cacheKey(), which lets place_code() reuse the scaled version too.
        if (const auto same = std::find(frame.slots.begin(), earlier, ref); same != earlier) {
            images[slot] = images[static_cast<std::size_t>(same - frame.slots.begin())];
            continue;
        }
        images[slot] =
            code_image(qr_, transfers_.build_shard_payload(transfer_, ref.block_index, ref.shard_index).payload);
    }
    // Stored only once every slot is rendered: an exception above leaves no half-filled frame in
    // the cache.
    cache_.put(frame.frame_index, images);
    return images;
}

// Decides how a position is shown. Control codes and burst frames are solo; other grid frames keep
// all their slots. Errors from building payloads or codes reach the caller, unlike in
// prefetch_neighbors().
PositionImages FrameComposer::images_at(long index)
{
    const PositionKind kind = sequence_.kind_at(index);
    const QrFrame* frame = kind == PositionKind::Grid ? sequence_.grid_at(index) : nullptr;
    if (frame == nullptr) return {true, {control_image(kind)}};

    std::vector<QImage> images = images_for_grid(*frame);
    if (!sequence_.is_burst_at(index)) return {false, std::move(images)};
    // Every slot of a burst frame holds the same shard: show it once, large.
    const auto first = std::find_if(images.begin(), images.end(),
                                    [](const QImage& image) { return !image.isNull(); });
    // Solo without an image is valid: compose() draws the bare surface for it.
    if (first == images.end()) return {true, {}};
    return {true, {*first}};
}

void FrameComposer::prefetch_neighbors(long index)
{
    if (sequence_.kind_at(index) != PositionKind::Grid) return;
    const QrFrame* shown = sequence_.grid_at(index);
    if (shown == nullptr) return;
    const std::vector<QrFrame>& frames = sequence_.scheduler().all_grid_frames();
    // Offsets count grid frames, not positions, so control positions in between do not use up the
    // reach. There is no wrapping at the ends: from frame 0 only frames 1 and 2 are prepared.
    for (const int offset : {-2, -1, 1, 2}) {
        const long number = static_cast<long>(shown->frame_index) + offset;
        if (number < 0 || number >= static_cast<long>(frames.size())) continue;
        const QrFrame& frame = frames[static_cast<std::size_t>(number)];
        if (cache_.get(frame.frame_index) != nullptr) continue;
        // Inside the loop, so that one failing frame does not keep the others from being prepared.
        // Nothing is cached for it, and the error comes up again, this time to the caller, if that
        // frame is asked for through images_at().
        try {
            images_for_grid(frame);
        } catch (const TransferError& error) {
            log_failure(lc(), QtWarningMsg,
                        QStringLiteral("No se pudo precargar el frame %1").arg(number), error);
        } catch (const QrGenerationError& error) {
            log_failure(lc(), QtWarningMsg,
                        QStringLiteral("No se pudo precargar el frame %1").arg(number), error);
        }
    }
}

QImage FrameComposer::compose_position(long index, QSize area)
{
    return compose(images_at(index), qr_count(), area);
}

// Works from its arguments alone, without the caches or the sequence, so images obtained earlier
// can be composed again for another area.
QImage FrameComposer::compose(const PositionImages& position, int qr_count, QSize area)
{
    if (position.solo) return compose_solo(position.images.empty() ? QImage() : position.images.front(), area);
    return compose_grid(position.images, qr_count, area);
}

QImage FrameComposer::compose_solo(const QImage& code, QSize area)
{
    QImage out = blank_area(area);
    if (code.isNull()) return out;
    std::map<qint64, QImage> scaled;
    place_code(out, code, solo_rect(area), scaled);
    return out;
}

QImage FrameComposer::compose_grid(const std::vector<QImage>& images, int qr_count, QSize area)
{
    QImage out = blank_area(area);
    const GridGeometry grid = grid_geometry(area, qr_count);
    const int cells = grid.rows * grid.columns;
    std::map<qint64, QImage> scaled;
    // Bounded both ways: images beyond the last cell are ignored, and cells without an image keep
    // the surface colour.
    for (int slot = 0; slot < cells && slot < static_cast<int>(images.size()); ++slot) {
        const QImage& code = images[static_cast<std::size_t>(slot)];
        if (!code.isNull()) place_code(out, code, grid.cell_rect(slot), scaled);
    }
    return out;
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The picture the full-screen QR area shows for one playback position: one
// large code, or a grid of codes, on the surface colour. Shared by the
// transfer screen and the export tool, so it knows nothing about widgets.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <vector>

#include "tarnfold/constants.h"
#include "tarnfold/models/qr_frame.h"
#include "tarnfold/models/transfer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/transfer_service.h"

namespace tarnfold {

// Side of the single large code: 0.86 of the shorter side, at least 180;
// 420 when the area is not laid out yet (a side below 80).
int solo_size(int width, int height);

// Side of one grid cell: 0.96 of what an 8 px margin and the 8 px gaps leave
// for each cell, at least 96; sides below 200 count as 200.
int cell_size(int width, int height, int qr_count);

// The grid view inside an area: a host block of rows x columns cells with
// QR_SPACING between them, centred (it may overflow a tiny area).
struct GridGeometry {
    int rows = 1;
    int columns = 1;
    int cell = 0;
    QRect host;

    // Cell of a slot in row-major order, in area coordinates.
    QRect cell_rect(int slot) const;
};

GridGeometry grid_geometry(QSize area, int qr_count);

// Where the solo image sits in an area (it may overflow a tiny area).
QRect solo_rect(QSize area);

// The side a code of `code_side` pixels is drawn at in a place of `side`
// pixels. A code of whole modules (square, QrService::MODULE_PIXELS per
// module) whose modules can each take a whole number of screen pixels and
// still fill 90 % of the place is scaled nearest-neighbour to that size:
// crisp edges, and far cheaper than Lanczos on large screens. Anything else
// fills the place, shrunk or enlarged with Lanczos.
struct CodeFit {
    int side = 0;
    bool nearest = false;

    friend bool operator==(const CodeFit&, const CodeFit&) = default;
};
CodeFit fit_code(QSize code, int side);

// Screen pixels per module of the smallest code that the layout of
// `qr_count` codes draws in `area`, for codes `modules` modules across
// (quiet zone included), each at the size fit_code() gives its place: grid
// positions draw them at the cell size, control and burst positions at the
// solo size. What decides whether a phone's camera can read them.
double pixels_per_module(QSize area, int qr_count, int modules);

// Below this many screen pixels per module, phones read codes reliably only
// from close up with the screen filling their picture; below the second,
// mostly not at all.
inline constexpr double SMALL_MODULE_PIXELS = 4.0;
inline constexpr double TOO_SMALL_MODULE_PIXELS = 3.0;

// What a position shows, before scaling: one code for the solo view, or one
// entry per grid cell (a null entry leaves its cell empty).
struct PositionImages {
    bool solo = false;
    std::vector<QImage> images;
};

// Renders and caches the full-size code images of one playback sequence and
// composes positions from them. The sequence, transfer and services must
// outlive the composer. Not thread-safe.
class FrameComposer {
public:
    FrameComposer(const PlaybackSequence& sequence, const Transfer& transfer,
                  const TransferService& transfers, const QrService& qr,
                  int cache_frames = QR_CACHE_FRAMES);

    const PlaybackSequence& sequence() const { return sequence_; }
    int qr_count() const { return sequence_.scheduler().qr_per_frame(); }

    // Renders the START, END_PRIMARY and END codes once; later calls do
    // nothing. Throws QrGenerationError.
    void prepare_control_images();

    // The frame's images from the cache, rendered and stored on a miss: one
    // entry per slot position up to qr_count(), null past the frame's slots.
    // Throws TransferError or QrGenerationError, storing nothing.
    std::vector<QImage> images_for_grid(const QrFrame& frame);

    // Images of a position; an index outside the cycle shows the END code.
    PositionImages images_at(long index);

    // Renders the grid frames two before and two after the one shown at
    // `index` when the cache lacks them; failures are only logged.
    void prefetch_neighbors(long index);

    // The whole area for a position, W x H on the theme's SURFACE colour.
    QImage compose_position(long index, QSize area);

    // Pure composition steps, Lanczos-scaled; RGB888 results.
    static QImage compose_solo(const QImage& code, QSize area);
    static QImage compose_grid(const std::vector<QImage>& images, int qr_count, QSize area);
    static QImage compose(const PositionImages& position, int qr_count, QSize area);

private:
    const QImage& control_image(PositionKind kind);

    const PlaybackSequence& sequence_;
    const Transfer& transfer_;
    const TransferService& transfers_;
    const QrService& qr_;
    QrFrameCache cache_;
    std::optional<QImage> start_image_;
    std::optional<QImage> end_primary_image_;
    std::optional<QImage> end_image_;
};

}  // namespace tarnfold

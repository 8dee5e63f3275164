// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/frame_composer.h"

#include <gtest/gtest.h>

#include <QColor>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/qr_decode.h"
#include "support/temp_dir.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {
namespace {

using testing::TempDir;

TEST(FrameComposerSizes, SoloSize)
{
    struct Case {
        int w, h, expected;
    };
    const Case cases[] = {
        {0, 0, 420},        // not laid out yet
        {79, 1000, 420},    // one side below 80
        {1000, 79, 420},
        {80, 80, 180},      // 68.8, raised to the floor of 180
        {209, 400, 180},    // 179.74 truncates below the floor
        {300, 211, 181},    // 181.46
        {600, 600, 516},
        {1920, 1080, 928},  // 928.8: the shorter side counts, truncated
        {1080, 1920, 928},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(solo_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
    }
}

TEST(FrameComposerSizes, CellSize)
{
    struct Case {
        int w, h, count, expected;
    };
    const Case cases[] = {
        {1920, 1080, 4, 506},  // min(948, 528) * 0.96 = 506.88
        {1920, 1080, 2, 910},  // min(948, 1064) * 0.96 = 910.08
        {1920, 1080, 1, 1021}, // min(1904, 1064) * 0.96 = 1021.44
        {600, 600, 4, 276},
        {600, 600, 3, 276},    // an unknown count is taken as 4
        {100, 100, 1, 176},    // both sides counted as 200: 184 * 0.96
        {150, 1000, 2, 96},    // (200 - 24) / 2 * 0.96 = 84.48, raised to 96
        {199, 5000, 1, 176},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cell_size(c.w, c.h, c.count), c.expected) << c.w << "x" << c.h << " codes " << c.count;
    }
}

TEST(FrameComposerSizes, GridGeometryCentresTheHostAndPlacesCellsRowMajor)
{
    struct Case {
        QSize area;
        int count;
        int rows, columns, cell;
        QRect host;
        QRect last_cell;
    };
    const Case cases[] = {
        {{1920, 1080}, 4, 2, 2, 506, {450, 30, 1020, 1020}, {964, 544, 506, 506}},
        {{1920, 1080}, 2, 1, 2, 910, {46, 85, 1828, 910}, {964, 85, 910, 910}},
        {{1920, 1080}, 1, 1, 1, 1021, {449, 29, 1021, 1021}, {449, 29, 1021, 1021}},
        {{601, 600}, 4, 2, 2, 276, {20, 20, 560, 560}, {304, 304, 276, 276}},  // odd remainder rounds down
        {{100, 100}, 4, 2, 2, 96, {-50, -50, 200, 200}, {54, 54, 96, 96}},     // overflows a tiny area
    };
    for (const Case& c : cases) {
        const GridGeometry grid = grid_geometry(c.area, c.count);
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()) + " codes " +
                     std::to_string(c.count));
        EXPECT_EQ(grid.rows, c.rows);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_EQ(grid.cell, c.cell);
        EXPECT_EQ(grid.host, c.host);
        EXPECT_EQ(grid.cell_rect(0), QRect(c.host.topLeft(), QSize(c.cell, c.cell)));
        EXPECT_EQ(grid.cell_rect(c.rows * c.columns - 1), c.last_cell);
    }
    // Row-major: slot 1 is to the right of slot 0, slot 2 below it.
    const GridGeometry four = grid_geometry({1920, 1080}, 4);
    EXPECT_EQ(four.cell_rect(1).topLeft(), QPoint(450 + 514, 30));
    EXPECT_EQ(four.cell_rect(2).topLeft(), QPoint(450, 30 + 514));
}

// Codes of whole modules take whole screen pixels per module when that still
// fills 90 % of their place.
TEST(FrameComposerSizes, CodeFit)
{
    struct Case {
        QSize code;
        int side;
        CodeFit expected;
        const char* why;
    };
    const Case cases[] = {
        {{1410, 1410}, 506, {506, false}, "1080p, 4 codes: 3 px per module fill only 84 %"},
        {{1410, 1410}, 910, {846, true}, "1080p, 2 codes: 6 px per module, 93 %"},
        {{1410, 1410}, 1021, {987, true}, "1080p, 1 code: 7 px per module"},
        {{1410, 1410}, 1012, {987, true}, "4K, 4 codes: 7 px per module, 97.5 %"},
        {{1410, 1410}, 1410, {1410, true}, "the code's own size"},
        {{1410, 1410}, 100, {100, false}, "less than a pixel per module"},
        {{90, 90}, 10, {9, true}, "exactly 90 %"},
        {{100, 100}, 19, {19, false}, "one pixel per module, 53 %"},
        {{400, 300}, 500, {500, false}, "not square: not a code"},
        {{291, 291}, 500, {500, false}, "not whole modules"},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_code(c.code, c.side), c.expected) << c.why;
}

// SHARD codes, 141 modules across with their quiet zone, on whole screens.
// With one code the solo view of the control codes and bursts is the
// smaller; with two or four, the grid's cells.
TEST(FrameComposerSizes, PixelsPerModuleOfTheSmallestCodeDrawn)
{
    struct Case {
        QSize area;
        int codes;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {{1366, 768}, 1, 660.0 / 141, "solo 660 px, 4 px per module fill only 85 %"},
        {{1366, 768}, 2, 644.0 / 141, "cells of 644 px"},
        {{1366, 768}, 4, 357.0 / 141, "cells of 357 px"},
        {{1920, 1080}, 1, 6.0, "solo 928 px: 6 whole pixels"},
        {{1920, 1080}, 2, 6.0, "cells of 910 px: 6 whole pixels"},
        {{1920, 1080}, 4, 506.0 / 141, "cells of 506 px"},
        {{3840, 2160}, 1, 13.0, "solo 1857 px: 13 whole pixels"},
        {{3840, 2160}, 2, 12.0, "cells of 1831 px: 12 whole pixels"},
        {{3840, 2160}, 4, 7.0, "cells of 1025 px: 7 whole pixels"},
        {{50, 50}, 1, 176.0 / 141, "an area not laid out yet: cells of a 200 px area, under the solo's 420"},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(pixels_per_module(c.area, c.codes, 141), c.expected, 1e-9)
            << c.area.width() << "x" << c.area.height() << ", " << c.codes << ": " << c.why;
    }
    // Four codes on a 16:9 screen: about half the module of one or two.
    EXPECT_LT(pixels_per_module({1920, 1080}, 4, 141), 0.6 * pixels_per_module({1920, 1080}, 2, 141));
    EXPECT_EQ(pixels_per_module({1920, 1080}, 4, 0), 0.0) << "no code, no module";
}

TEST(FrameComposerSizes, SoloRectIsCentredAtItsOwnSize)
{
    EXPECT_EQ(solo_rect({1920, 1080}), QRect(496, 76, 928, 928));
    EXPECT_EQ(solo_rect({601, 600}), QRect(42, 42, 516, 516));
    EXPECT_EQ(solo_rect({50, 300}), QRect(-185, -60, 420, 420));
}

// Pictures made of flat colours: scaling keeps a flat colour, so every cell
// can be told apart by the colour at its corners. 291 pixels are not whole
// code modules: such a picture fills its place.
QImage flat(QColor colour, int side = 291)
{
    QImage image(side, side, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

bool near(QRgb actual, QColor expected)
{
    return std::abs(qRed(actual) - expected.red()) <= 2 && std::abs(qGreen(actual) - expected.green()) <= 2 &&
           std::abs(qBlue(actual) - expected.blue()) <= 2;
}

::testing::AssertionResult colour_at(const QImage& image, QPoint at, QColor expected)
{
    const QRgb actual = image.pixel(at);
    if (near(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is "
                                         << QColor(actual).name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

const QColor surface(SURFACE);

TEST(FrameComposerPictures, GridPutsEachImageInItsCellOnTheSurface)
{
    const std::vector<QColor> colours{Qt::red, Qt::darkGreen, Qt::blue, Qt::black};
    std::vector<QImage> images;
    for (const QColor& colour : colours) images.push_back(flat(colour));
    images[2] = QImage();  // an empty slot

    const QSize area(1920, 1080);
    const QImage picture = FrameComposer::compose_grid(images, 4, area);
    ASSERT_EQ(picture.size(), area);
    const GridGeometry grid = grid_geometry(area, 4);
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const QRect cell = grid.cell_rect(slot);
        const QColor inside = slot == 2 ? surface : colours[static_cast<std::size_t>(slot)];
        EXPECT_TRUE(colour_at(picture, cell.topLeft(), inside));
        EXPECT_TRUE(colour_at(picture, cell.bottomRight(), inside));
        EXPECT_TRUE(colour_at(picture, cell.center(), inside));
        // The 8 px gap and the margin around the host stay background.
        EXPECT_TRUE(colour_at(picture, cell.topLeft() - QPoint(1, 1), surface));
        EXPECT_TRUE(colour_at(picture, cell.bottomRight() + QPoint(1, 1), surface));
    }
    for (const QPoint corner : {QPoint(0, 0), QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079)}) {
        EXPECT_TRUE(colour_at(picture, corner, surface));
    }
}

TEST(FrameComposerPictures, MissingEntriesAndNullImagesLeaveTheAreaEmpty)
{
    const QSize area(600, 400);
    const QImage two = FrameComposer::compose_grid({flat(Qt::red)}, 2, area);
    const GridGeometry grid = grid_geometry(area, 2);
    EXPECT_TRUE(colour_at(two, grid.cell_rect(0).center(), Qt::red));
    EXPECT_TRUE(colour_at(two, grid.cell_rect(1).center(), surface));

    const QImage nothing = FrameComposer::compose_solo(QImage(), area);
    ASSERT_EQ(nothing.size(), area);
    QImage blank(area, nothing.format());
    blank.fill(surface);
    EXPECT_EQ(nothing, blank);
}

TEST(FrameComposerPictures, SoloScalesToTheSoloSizeAndCentres)
{
    // A non-square source still comes out square at the solo size.
    QImage code(400, 300, QImage::Format_RGB888);
    code.fill(Qt::black);
    const QImage picture = FrameComposer::compose_solo(code, {1920, 1080});
    const QRect place = solo_rect({1920, 1080});
    EXPECT_TRUE(colour_at(picture, place.topLeft(), Qt::black));
    EXPECT_TRUE(colour_at(picture, place.bottomRight(), Qt::black));
    EXPECT_TRUE(colour_at(picture, place.topLeft() - QPoint(1, 0), surface));
    EXPECT_TRUE(colour_at(picture, place.bottomRight() + QPoint(0, 1), surface));

    // Bigger than a tiny area: clipped, not shifted.
    const QImage tiny = FrameComposer::compose_solo(flat(Qt::blue), {50, 50});
    ASSERT_EQ(tiny.size(), QSize(50, 50));
    EXPECT_TRUE(colour_at(tiny, {0, 0}, Qt::blue));
    EXPECT_TRUE(colour_at(tiny, {49, 49}, Qt::blue));
}

TEST(FrameComposerPictures, ShrinkingFiltersFineDetail)
{
    // One-pixel stripes shrunk by 3: a filter that only picks pixels would
    // give pure black or white, a low-pass one grey.
    QImage stripes(900, 900, QImage::Format_RGB888);
    for (int y = 0; y < 900; ++y) {
        for (int x = 0; x < 900; ++x) stripes.setPixel(x, y, x % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    const QImage picture = FrameComposer::compose_grid({stripes}, 1, {330, 330});
    const QRect cell = grid_geometry({330, 330}, 1).cell_rect(0);
    const int grey = qGray(picture.pixel(cell.center()));
    EXPECT_GT(grey, 60);
    EXPECT_LT(grey, 195);
}

// A real transfer, to check which images each position is made of.
class FrameComposerTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 5,000 bytes: one block with a closing burst (P 28, R 8, B 8).
        std::mt19937 rng(3);
        Bytes content(5000);
        for (auto& b : content) b = static_cast<std::uint8_t>(rng());
        PreparedPayload payload;
        payload.path = dir_.write("five.bin", content);
        payload.filename = "five.bin";
        transfer_ = std::make_unique<Transfer>(transfers_.create(payload));
    }
    void TearDown() override { TransferService::cleanup_shards(transfer_.get()); }

    // The composer keeps codes as grey images of the same pixels.
    QImage code(const Bytes& packet) const
    {
        return qr_.generate(packet).convertToFormat(QImage::Format_Grayscale8);
    }
    QImage shard_image(const ShardRef& ref) const
    {
        return code(transfers_.build_shard_payload(*transfer_, ref.block_index, ref.shard_index).payload);
    }

    TempDir dir_;
    TransferService transfers_;
    QrService qr_;
    std::unique_ptr<Transfer> transfer_;
};

TEST_F(FrameComposerTransfer, PositionsShowControlCodesBurstsAndGrids)
{
    for (const int codes : {1, 4}) {
        SCOPED_TRACE("codes " + std::to_string(codes));
        const PlaybackSequence sequence(transfers_.scheduler_for(*transfer_, codes));
        ASSERT_EQ(sequence.length(), 65);
        FrameComposer composer(sequence, *transfer_, transfers_, qr_);

        const struct {
            long index;
            Bytes packet;
        } controls[] = {
            {0, transfers_.build_start_payload(*transfer_)},
            {47, transfers_.build_end_primary_payload(*transfer_)},
            {64, transfers_.build_end_payload(*transfer_)},
            {65, transfers_.build_end_payload(*transfer_)},  // past the cycle
        };
        for (const auto& control : controls) {
            const PositionImages shown = composer.images_at(control.index);
            EXPECT_TRUE(shown.solo) << control.index;
            ASSERT_EQ(shown.images.size(), 1u);
            EXPECT_EQ(shown.images[0], code(control.packet)) << control.index;
        }

        // Position 3 is the first primary frame: a grid even for one code.
        const QrFrame& primary = *sequence.grid_at(3);
        const PositionImages grid = composer.images_at(3);
        EXPECT_FALSE(grid.solo);
        ASSERT_EQ(grid.images.size(), static_cast<std::size_t>(codes));
        for (std::size_t slot = 0; slot < primary.slots.size(); ++slot) {
            EXPECT_EQ(grid.images[slot], shard_image(primary.slots[slot])) << "slot " << slot;
        }

        // Position 1 opens with the closing burst: one code, large.
        ASSERT_TRUE(sequence.is_burst_at(1));
        const PositionImages burst = composer.images_at(1);
        EXPECT_TRUE(burst.solo);
        ASSERT_EQ(burst.images.size(), 1u);
        EXPECT_EQ(burst.images[0], shard_image(sequence.grid_at(1)->slots.front()));
    }
}

// The box holding every dark pixel of a picture.
QRect ink_box(const QImage& picture)
{
    QRect box;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST_F(FrameComposerTransfer, ControlCodesAndBurstsAreDrawnAsOneLargeCode)
{
    const QSize area(900, 700);
    const PlaybackSequence sequence(transfers_.scheduler_for(*transfer_, 4));
    FrameComposer composer(sequence, *transfer_, transfers_, qr_);
    const QRect solo = solo_rect(area);
    const int cell = cell_size(area.width(), area.height(), 4);
    ASSERT_LT(cell * 3 / 2, solo.width());

    struct Case {
        const char* what;
        long index;
        Bytes packet;
    };
    const ShardRef burst = sequence.grid_at(1)->slots.front();
    const Case cases[] = {
        {"START", 0, transfers_.build_start_payload(*transfer_)},
        {"burst", 1, transfers_.build_shard_payload(*transfer_, burst.block_index, burst.shard_index).payload},
        {"END_PRIMARY", 47, transfers_.build_end_primary_payload(*transfer_)},
        {"END", 64, transfers_.build_end_payload(*transfer_)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dark modules fill the code's square, centred in the solo
        // square, but for its quiet zone.
        const QImage symbol = code(c.packet);
        const int modules = symbol.width() / QrService::MODULE_PIXELS;
        const int side = fit_code(symbol.size(), solo.width()).side;
        const int quiet = side * QrService::QUIET_ZONE_MODULES / modules;
        const int offset = (solo.width() - side) / 2;
        const QRect box = ink_box(composer.compose_position(c.index, area));
        EXPECT_NEAR(box.left(), solo.left() + offset + quiet, 3);
        EXPECT_NEAR(box.top(), solo.top() + offset + quiet, 3);
        EXPECT_NEAR(box.width(), side - 2 * quiet, 4);
        EXPECT_NEAR(box.height(), side - 2 * quiet, 4);
    }
    // A grid position spreads its codes over the cells instead.
    const GridGeometry grid = grid_geometry(area, 4);
    const QRect box = ink_box(composer.compose_position(3, area));
    EXPECT_TRUE(grid.host.contains(box));
    EXPECT_GT(box.width(), cell);
}

// On a 4K screen at 2 codes per frame each module is a block of 12 whole
// pixels: nothing but black and white, and every code still reads.
TEST_F(FrameComposerTransfer, LargeScreensDrawModulesOfWholePixels)
{
    const PlaybackSequence sequence(transfers_.scheduler_for(*transfer_, 2));
    FrameComposer composer(sequence, *transfer_, transfers_, qr_);
    const QSize area(3808, 2080);
    const long index = sequence.steps()[2].start;  // the first primary frame
    ASSERT_EQ(sequence.kind_at(index), PositionKind::Grid);
    const QImage picture = composer.compose_position(index, area);
    const QRect host = grid_geometry(area, 2).host;
    std::set<QRgb> colours;
    for (int y = host.top(); y <= host.bottom(); y += 3) {
        for (int x = host.left(); x <= host.right(); x += 3) colours.insert(picture.pixel(x, y) & 0xFFFFFF);
    }
    EXPECT_EQ(colours, (std::set<QRgb>{0x000000, 0xFFFFFF, QColor(SURFACE).rgb() & 0xFFFFFF}));
    EXPECT_EQ(testing::decode_codes(picture).size(), 2u);
}

TEST_F(FrameComposerTransfer, CachedAndPrefetchedFramesOutliveTheShardFiles)
{
    const PlaybackSequence sequence(transfers_.scheduler_for(*transfer_, 4));
    FrameComposer composer(sequence, *transfer_, transfers_, qr_);
    // Position 10 shows primary frame 7; its neighbours 5, 6, 8 and 9 are
    // positions 8, 9, 11 and 12.
    ASSERT_EQ(sequence.grid_at(10)->frame_index, 7);
    composer.compose_position(10, {300, 300});
    composer.prefetch_neighbors(10);
    composer.prepare_control_images();

    TransferService::cleanup_shards(transfer_.get());
    for (const long index : {0L, 8L, 9L, 10L, 11L, 12L, 47L, 64L}) {
        EXPECT_NO_THROW(composer.compose_position(index, {300, 300})) << index;
    }
    EXPECT_THROW(composer.compose_position(13, {300, 300}), TransferError);

    // A failed prefetch is only a warning.
    testing::LogCapture log;
    EXPECT_NO_THROW(composer.prefetch_neighbors(15));
    const auto warnings = log.messages("tarnfold.playback.frame_composer");
    ASSERT_FALSE(warnings.empty());
    EXPECT_TRUE(warnings.front().startsWith(QStringLiteral("No se pudo precargar el frame ")));
}

}  // namespace
}  // namespace tarnfold

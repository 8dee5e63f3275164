// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/image_decode.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include "sample_files.h"
#include "support/temp_dir.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {
namespace {

using testing::TempDir;

TEST(FitWithin, KeepsTheClosestRatio)
{
    // Known answers of the usual thumbnail rounding.
    const struct {
        QSize in, out;
    } cases[] = {
        {{4000, 3000}, {2000, 1500}}, {{800, 600}, {800, 600}},   {{3000, 4000}, {1500, 2000}},
        {{2001, 1000}, {2000, 1000}}, {{3001, 2001}, {2000, 1334}}, {{1999, 4001}, {999, 2000}},
        {{100000, 10}, {2000, 1}},    {{10, 100000}, {1, 2000}},  {{2500, 2500}, {2000, 2000}},
        {{2000, 2000}, {2000, 2000}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_within(c.in, 2000), c.out) << c.in.width() << "x" << c.in.height();
}

TEST(DecodeImage, ReadsEveryImageKind)
{
    QImage source(40, 30, QImage::Format_RGB32);
    source.fill(QColor(200, 40, 10));
    for (const char* format : {"PNG", "JPEG", "BMP", "WEBP"}) {
        const QByteArray bytes = samples::encode_image(source, format);
        ASSERT_FALSE(bytes.isEmpty()) << format << " has no writer";
        const QImage image = to_rgb(decode_image(bytes));
        EXPECT_EQ(image.size(), QSize(40, 30)) << format;
        EXPECT_EQ(image.format(), QImage::Format_RGB888) << format;
        const QColor c = image.pixelColor(20, 15);
        EXPECT_NEAR(c.red(), 200, 6) << format;
        EXPECT_NEAR(c.green(), 40, 6) << format;
    }
    EXPECT_THROW(decode_image(QByteArray("not a picture")), std::runtime_error);
}

// Transparent parts show white, as on a page, not the colour their
// invisible pixels hold.
TEST(DecodeImage, TransparencyIsBlendedOverWhite)
{
    QImage source(4, 4, QImage::Format_ARGB32);
    source.fill(QColor(0, 0, 0, 0));  // fully transparent black
    source.setPixelColor(1, 1, QColor(255, 0, 0, 128));
    source.setPixelColor(2, 2, QColor(0, 0, 255));
    const QImage image = to_rgb(decode_image(samples::encode_image(source, "PNG")));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 255, 255));
    EXPECT_NEAR(image.pixelColor(1, 1).green(), 127, 2) << "half red over white is pink";
    EXPECT_EQ(image.pixelColor(1, 1).red(), 255);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 0, 255));
}

// A phone photo taken upright but stored sideways, as its EXIF tag says.
TEST(DecodeImage, ExifOrientationIsApplied)
{
    QImage source(40, 20, QImage::Format_RGB32);
    source.fill(Qt::white);
    for (int y = 0; y < 20; ++y) source.setPixelColor(0, y, Qt::black);  // the stored left edge
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(source));
    const QImage image = decode_image(bytes);
    EXPECT_EQ(image.size(), QSize(20, 40)) << "turned a quarter";
    EXPECT_LT(qGray(image.pixel(10, 0)), 80) << "the left edge is now on top";
}

// Only the header is needed to refuse a picture that would take gigabytes.
TEST(DecodeImage, HugeDeclaredSizeIsRefusedBeforeDecoding)
{
    const QByteArray png = samples::png_declaring(20000, 20000);
    try {
        decode_image(png);
        FAIL() << "a 20000 x 20000 picture was decoded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("20000x20000"), std::string::npos) << error.what();
    }
}

// The largest pictures the cap lets through decode, whatever Qt's own
// allocation limit says (33.5 megapixels with alpha did not).
TEST(DecodeImage, PicturesUpToTheCapDecode)
{
    QImage source(8192, 8192, QImage::Format_ARGB32);
    source.fill(QColor(10, 120, 200, 128));
    for (const char* format : {"PNG", "BMP"}) {
        const QImage image = decode_image(samples::encode_image(source, format));
        EXPECT_EQ(image.size(), QSize(8192, 8192)) << format;
    }
}

TEST(DecodeImage, LargeJpegIsReducedByTheDecoderThenShrunk)
{
    TempDir dir;
    QImage source(1000, 800, QImage::Format_RGB32);
    for (int y = 0; y < 800; ++y) {
        for (int x = 0; x < 1000; ++x) source.setPixel(x, y, qRgb(x / 4, y / 4, 128));
    }
    const auto path = dir.path() / "photo.jpg";
    ASSERT_TRUE(source.save(qstr(path), "JPEG", 95));

    // A half is still at least 400 x 320; a quarter would not be.
    const QImage reduced = decode_image(path, 400);
    EXPECT_EQ(reduced.size(), QSize(500, 400));
    const QImage shrunk = shrink_to_fit(reduced, 400);
    EXPECT_EQ(shrunk.size(), QSize(400, 320));
    const QColor c = shrunk.pixelColor(200, 160);  // source (500, 400)
    EXPECT_NEAR(c.red(), 125, 4);
    EXPECT_NEAR(c.green(), 100, 4);

    EXPECT_EQ(decode_image(path).size(), QSize(1000, 800));
    EXPECT_EQ(shrink_to_fit(source, 2000).size(), QSize(1000, 800));  // never enlarged
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/image_scale.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace tarnfold {
namespace {

// Runs lanczos_resize on images built in memory and judges the result by its size, pixel format
// and a few sampled pixels. Solid fills have exact expected values, since a weighted average of
// equal pixels must give the same pixel back. Stripes and an opaque square on a transparent ground
// show how neighbouring pixels are weighted. An empty source, a zero side or too large an output
// is answered with a null image.
TEST(LanczosResize, SizesAndFormats)
{
    QImage rgb(100, 50, QImage::Format_RGB888);
    rgb.fill(Qt::red);
    const QImage stretched = lanczos_resize(rgb, 48, 48);
    EXPECT_EQ(stretched.size(), QSize(48, 48));
    EXPECT_EQ(stretched.format(), QImage::Format_RGB888);
    EXPECT_EQ(stretched.pixelColor(24, 24), QColor(Qt::red));

    QImage rgba(64, 64, QImage::Format_ARGB32);
    rgba.fill(Qt::transparent);
    const QImage up = lanczos_resize(rgba, 256, 256);
    EXPECT_EQ(up.size(), QSize(256, 256));
    EXPECT_TRUE(up.hasAlphaChannel());
    EXPECT_EQ(qAlpha(up.pixel(10, 10)), 0);

    QImage gray(90, 90, QImage::Format_Grayscale8);
    gray.fill(QColor(77, 77, 77));
    const QImage small_gray = lanczos_resize(gray, 30, 30);
    EXPECT_EQ(small_gray.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(small_gray.pixel(15, 15)), 77);

    EXPECT_TRUE(lanczos_resize(QImage(), 10, 10).isNull());
    EXPECT_TRUE(lanczos_resize(rgb, 0, 10).isNull());
}

// A filter that only samples when shrinking turns fine stripes into stripes
// (aliasing); a proper one averages them into a flat grey, in RGB and in the
// grey plane that codes are scaled in.
// Outputs of several gigabytes once crashed the scaler: they are refused.
TEST(LanczosResize, RefusesHugeOutputs)
{
    QImage small(64, 48, QImage::Format_RGB888);
    small.fill(Qt::gray);
    EXPECT_TRUE(lanczos_resize(small, 40000, 40000).isNull());
    // One row over the limit: 10000 x 10001 is 100,010,000 pixels and gives a null image, while
    // the 100,000,000 pixels below still pass.
    EXPECT_TRUE(lanczos_resize(small, 10000, 10001).isNull());
    EXPECT_EQ(lanczos_resize(small, 10000, 10000).size(), QSize(10000, 10000)) << "the limit itself passes";
}

TEST(LanczosResize, ShrinkingFiltersFineDetail)
{
    for (const auto format : {QImage::Format_RGB888, QImage::Format_Grayscale8}) {
        QImage stripes(400, 40, format);
        for (int x = 0; x < 400; ++x) {
            const QColor c = (x % 2) ? Qt::white : Qt::black;
            for (int y = 0; y < 40; ++y) stripes.setPixelColor(x, y, c);
        }
        // Each output column stands for 400 / 37, about 10.8, source columns, so black and white
        // weigh nearly the same and the average lies near 127.
        const QImage small = lanczos_resize(stripes, 37, 4);
        int lo = 255, hi = 0;
        // The three outermost columns on each side are skipped, as the filter window can run past
        // the border there.
        for (int x = 3; x < 34; ++x) {
            const int v = qGray(small.pixel(x, 2));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GT(lo, 100) << format;
        EXPECT_LT(hi, 155) << format;
    }
}

TEST(LanczosResize, TransparentEdgesDoNotBleedColour)
{
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(QColor(255, 0, 0, 0));  // transparent red
    QPainter(&img).fillRect(10, 10, 20, 20, QColor(0, 0, 255));
    const QImage small = lanczos_resize(img, 20, 20);
    // Output pixel (5, 10) covers source columns 10 and 11, the first blue ones, so its filter
    // also reaches the transparent red beside them.
    const QColor edge = small.pixelColor(5, 10);
    if (edge.alpha() > 0) {
        EXPECT_LT(edge.red(), 40) << "red from transparent pixels leaked into the edge";
    }
}

}  // namespace
}  // namespace tarnfold

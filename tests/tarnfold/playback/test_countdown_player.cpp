// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/countdown_player.h"

#include <gtest/gtest.h>

#include <QColor>

#include <chrono>

#include "support/gui_app.h"
#include "tarnfold/package.h"

namespace tarnfold {
namespace {

using namespace std::chrono_literals;

// Checks the size at which countdown pictures are composed and the player that composes them in
// the background. A caller asks with show, waits with wait_ready and collects with take, which
// hands out each picture once and gives nothing before the first show or after stop.
const auto* const gui_app = testing::install_gui_app();

TEST(CountdownComposeSize, BoundedWhateverTheScreen)
{
    struct Case {
        QSize area, expected;
    };
    // Large areas shrink by the square root of the pixel ratio. For 3808x2080 that is sqrt(2073600
    // / 7920640), about 0.5117, which gives 1948x1064 after truncation.
    const Case cases[] = {
        {{1862, 992}, {1862, 992}},    // 1080p full screen: as large as the area
        {{1920, 1080}, {1920, 1080}},  // the bound itself
        {{3808, 2080}, {1948, 1064}},  // 4K: a quarter of the pixels, the same shape
        {{7680, 4320}, {1920, 1080}},
        {{100, 100}, {320, 240}},      // the countdown's floor
        {{0, 0}, {320, 240}},
    };
    for (const Case& c : cases) {
        const QSize size = countdown_compose_size(c.area);
        EXPECT_EQ(size, c.expected) << c.area.width() << "x" << c.area.height();
        // The bound is on the pixel count, not on each side: 1948 is wider than 1920, yet 1948 x
        // 1064 stays below 1920 x 1080.
        EXPECT_LE(qint64(size.width()) * size.height(), qint64(1920) * 1080 + 1);
    }
}

TEST(CountdownPlayer, ComposesOffTheCallersThreadAtTheBoundedSize)
{
    CountdownPlayer player(intro_video_path());
    EXPECT_FALSE(player.take()) << "nothing before the first show";
    player.show(5, {3808, 2080});
    ASSERT_TRUE(player.wait_ready(30s));
    const std::optional<QImage> five = player.take();
    ASSERT_TRUE(five);
    EXPECT_EQ(five->size(), QSize(3808, 2080)) << "composed smaller, handed over at the area's size";
    EXPECT_EQ(five->format(), QImage::Format_RGB32);
    EXPECT_FALSE(player.take()) << "each picture is taken once";

    // Another number is composed at once, with the video still behind it.
    player.show(4, {3808, 2080});
    ASSERT_TRUE(player.wait_ready(30s));
    const std::optional<QImage> four = player.take();
    ASSERT_TRUE(four);
    EXPECT_NE(*four, *five);

    player.stop();
    EXPECT_FALSE(player.take()) << "a stopped countdown has nothing to show";
}

TEST(CountdownPlayer, WithoutAVideoTheNumberStandsOnBlack)
{
    // A video that cannot be opened must not stop the countdown: the constructor does not throw
    // and pictures still arrive.
    CountdownPlayer player("/nonexistent/intro.mp4");
    player.show(3, {640, 480});
    ASSERT_TRUE(player.wait_ready(30s));
    const std::optional<QImage> three = player.take();
    ASSERT_TRUE(three);
    EXPECT_EQ(three->size(), QSize(640, 480));
    // A corner pixel, far from the centred number, shows the bare background.
    EXPECT_EQ(three->pixelColor(1, 1), QColor(Qt::black));
}

}  // namespace
}  // namespace tarnfold

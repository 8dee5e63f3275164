// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/labeled_progress.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include <algorithm>

#include "support/widget_app.h"
#include "tarnfold/ui/theme.h"

namespace tarnfold {
namespace {

// Paints a LabeledProgress into an image and reads single pixels back, so the tests check what is
// drawn as well as the stored percent. Each test calls set with a percent, a text and a colour and
// then grabs the widget, which paints it without showing it. Pixel row 13 is the middle of the 26
// pixel height.
const auto* const app_environment = testing::install_widget_app();

const QColor TRACK_COLOUR("#E8E8ED");
const QColor BLUE("#2F80ED");
const QColor RED("#DC2626");

class LabeledProgressTest : public ::testing::Test {
protected:
    LabeledProgressTest() : bar(nullptr, font_family()) { bar.resize(200, 26); }

    // Painted anew at each call; RGB32 has no transparency, so its pixels compare directly with
    // the opaque colours above.
    QImage drawn() { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QColor at(int x, int y) { return drawn().pixelColor(x, y); }

    LabeledProgress bar;
};

TEST_F(LabeledProgressTest, PercentIsTruncatedAndClamped)
{
    struct Case {
        double given;
        int stored;
        int filled_pixels;  // of 200
    };
    // On 200 pixels one percent is two pixels: 37.9 is cut to 37 and fills 74, while 150 is held
    // at 100 and -5 at 0.
    const Case cases[] = {{37.9, 37, 74}, {150, 100, 200}, {-5, 0, 0}, {0.99, 0, 0}, {100, 100, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        bar.set(c.given, {}, BLUE);
        EXPECT_EQ(bar.percent(), c.stored);
        const QImage image = drawn();
        int filled = 0;
        for (int x = 0; x < image.width(); ++x) filled += image.pixelColor(x, 13) == BLUE ? 1 : 0;
        EXPECT_EQ(filled, c.filled_pixels);
    }
}

TEST_F(LabeledProgressTest, LabelSitsCentredInAWhiteBoxWhateverThePercent)
{
    bar.set(10, "Sending data", RED);
    const QImage image = drawn();
    EXPECT_EQ(image.pixelColor(2, 13), RED) << "filled part";
    EXPECT_EQ(image.pixelColor(198, 13), TRACK_COLOUR) << "empty part";
    // The white box spans the middle, symmetric around the centre; its
    // padding is white on every row of the text.
    int left = -1, right = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, 13) == QColor(Qt::white)) {
            if (left < 0) left = x;
            right = x;
        }
    }
    ASSERT_GE(left, 0);
    // Columns run from 0 to 199, so their centre is 99.5.
    EXPECT_NEAR((left + right) / 2.0, 99.5, 1.0);
    EXPECT_GT(right - left, 30);

    // Without text: the bar alone, no white anywhere.
    bar.set(10, {}, RED);
    const QImage plain = drawn();
    for (int x = 0; x < plain.width(); ++x) EXPECT_NE(plain.pixelColor(x, 13), QColor(Qt::white)) << x;

    // A new width keeps the percent and the label.
    bar.set(50, "Half", BLUE);
    bar.resize(400, 26);
    const QImage wide = drawn();
    // Half of 400 is 200, so column 150 is filled and 250 is not.
    EXPECT_EQ(wide.pixelColor(150, 24), BLUE);
    EXPECT_EQ(wide.pixelColor(250, 24), TRACK_COLOUR);
}

// Whichever font the desktop gives, the label's box is never cut: a bar
// asked to be thinner than the box grows to hold it.
TEST(LabeledProgressHeight, TheBarHoldsItsLabelsBoxWhole)
{
    // 11-point bold text, 2 pixels of white above and below.
    const int box = QFontMetrics(theme_font(font_family(), 11, true)).height() + 2 * 2;
    for (const int asked : {10, box, 40}) {
        SCOPED_TRACE(asked);
        LabeledProgress thin(nullptr, font_family(), asked);
        EXPECT_EQ(thin.height(), std::max(asked, box));
    }
}

}  // namespace
}  // namespace tarnfold

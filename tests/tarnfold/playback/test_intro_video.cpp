// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/intro_video.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/gui_app.h"
#include "support/temp_dir.h"
#include "tarnfold/package.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks the countdown's parts from the video file to the finished picture: the delay between
// frames, a capture that loops, the choice of font, the sizes, and the composing of a frame with
// its number. Small videos and flat images are made on the spot, so that expected colours and
// positions can be worked out by hand. The application object is installed first because the font
// and text drawing tests need it.
const auto* const gui_environment = testing::install_gui_app();

// System font paths: the tests that name these files need them installed exactly here.
const QString DEJAVU_BOLD = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
const QString DEJAVU = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

TEST(IntroFrameDelay, FollowsTheStreamRateButNeverBelow16Ms)
{
    // The delay is 1000 / fps, truncated: 29.97 gives 33.4, so 33, and 120 gives 8, raised to 16.
    // Rates of 1 or less and NaN count as unknown and take 33, while 1.5 is still believed and
    // gives 666. Infinity divides to 0 and so ends at the floor of 16.
    const struct {
        double fps;
        int delay_ms;
    } cases[] = {
        {25, 40},  {29.97, 33}, {60, 16}, {120, 16}, {50, 20}, {1.5, 666},
        {0, 33},   {1, 33},     {0.5, 33}, {-25, 33},
        {std::numeric_limits<double>::quiet_NaN(), 33},
        {std::numeric_limits<double>::infinity(), 16},
    };
    for (const auto& c : cases) EXPECT_EQ(intro_frame_delay_ms(c.fps), c.delay_ms) << c.fps << " fps";
}

// A small video of solid colours, one per frame, written with OpenCV's own
// writer (Motion JPEG, which every OpenCV build can write).
fs::path write_video(const TempDir& dir, const std::vector<cv::Scalar>& bgr_frames, double fps)
{
    const fs::path path = dir.path() / "intro.avi";
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(64, 48));
    // Throwing here names the real cause; otherwise the capture tests would fail later on a file
    // that was never written.
    if (!writer.isOpened()) throw std::runtime_error("no OpenCV video writer for Motion JPEG in .avi");
    // cv::Mat takes rows before columns and cv::Size takes width before height, so both describe a
    // frame 64 wide and 48 high.
    for (const cv::Scalar& colour : bgr_frames) writer.write(cv::Mat(48, 64, CV_8UC3, colour));
    // Finishes the file before its path is handed out for reading.
    writer.release();
    return path;
}

// Close to the expected colour: Motion JPEG is lossy.
::testing::AssertionResult near_colour(const QImage& image, QColor expected)
{
    // The frames are flat, so the centre pixel stands for the whole picture.
    const QColor got = image.pixelColor(image.width() / 2, image.height() / 2);
    if (std::abs(got.red() - expected.red()) <= 24 && std::abs(got.green() - expected.green()) <= 24 &&
        std::abs(got.blue() - expected.blue()) <= 24) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << got.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

TEST(IntroVideoCapture, GivesRgbFramesAndStartsOverAtTheEnd)
{
    TempDir dir;
    // The scalars are in OpenCV's blue, green, red order, so the first frame is red. A capture
    // that forgot to swap the channels would show it as blue.
    const fs::path video = write_video(
        dir, {cv::Scalar(0, 0, 255), cv::Scalar(0, 255, 0), cv::Scalar(255, 0, 0)}, 25);
    IntroVideoCapture capture(video);
    EXPECT_EQ(capture.delay_ms(), 40);

    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);
    // Seven reads of a three-frame video pass the end twice, which shows that starting over works
    // more than once and that no read comes back empty in between.
    const QColor expected[] = {red, green, blue, red, green, blue, red};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::optional<QImage> frame = capture.read();
        ASSERT_TRUE(frame) << "frame " << i;
        EXPECT_EQ(frame->size(), QSize(64, 48));
        EXPECT_FALSE(frame->hasAlphaChannel());
        EXPECT_TRUE(near_colour(*frame, expected[i])) << "frame " << i;
    }

    capture.close();
    EXPECT_FALSE(capture.read()) << "nothing once closed";
    capture.close();  // twice is harmless
}

TEST(IntroVideoCapture, FilesThatDoNotOpenRaiseASystemErrorNamingThePath)
{
    TempDir dir;
    const fs::path not_video = dir.write("notes.mp4", "not a video at all");
    // A missing file and a file that is no video have to raise the same kind of error.
    for (const fs::path& path : {dir.path() / "missing.mp4", not_video}) {
        try {
            IntroVideoCapture capture(path);
            ADD_FAILURE() << path << " opened";
        } catch (const std::system_error& error) {
            // Searched for as a part of the message, because std::system_error adds the error
            // code's own text to what().
            EXPECT_NE(std::string(error.what()).find("No se pudo abrir " + path.string()), std::string::npos)
                << error.what();
        }
    }
}

TEST(IntroVideoCapture, TheShippedIntroVideoOpensAndLoops)
{
    const fs::path video = intro_video_path();
    ASSERT_FALSE(video.empty()) << "assets/video.mp4 is missing";
    IntroVideoCapture capture(video);
    // 40 ms is 25 frames a second, the rate the loop below uses to count 6 x 25 + 1 = 151 reads.
    EXPECT_EQ(capture.delay_ms(), 40);
    // Longer than the six seconds of a countdown: it has to loop.
    for (int i = 0; i < 6 * 25 + 1; ++i) {
        const std::optional<QImage> frame = capture.read();
        ASSERT_TRUE(frame) << "frame " << i;
        ASSERT_EQ(frame->size(), QSize(640, 360)) << "frame " << i;
    }
}

TEST(CountdownFont, TakesTheFirstFileThatLoadsElseTheDefaultFontInBold)
{
    TempDir dir;
    const QString missing = QString::fromStdString((dir.path() / "missing.ttf").string());
    const QString broken = QString::fromStdString(dir.write("broken.ttf", "not a font").string());

    // The order of the list decides. Files that are missing or cannot be loaded are passed over
    // without an error, so the bold file in third place wins.
    const QFont bold = countdown_font(120, {missing, broken, DEJAVU_BOLD, DEJAVU});
    EXPECT_EQ(bold.family(), "DejaVu Sans");
    EXPECT_EQ(bold.weight(), QFont::Bold);
    EXPECT_EQ(bold.pixelSize(), 120);

    // Both files carry the same family name, so only the weight can tell which one was taken.
    const QFont regular = countdown_font(80, {DEJAVU, DEJAVU_BOLD});
    EXPECT_EQ(regular.family(), "DejaVu Sans");
    EXPECT_EQ(regular.weight(), QFont::Normal) << "the file's own face, not the family's first";

    // With no loadable file, the application's default family is used and made bold.
    const QFont fallback = countdown_font(90, {missing, broken});
    EXPECT_EQ(fallback.family(), QGuiApplication::font().family());
    EXPECT_TRUE(fallback.bold());
    EXPECT_EQ(fallback.pixelSize(), 90);

    // Here only the DejaVu file of the built-in list exists.
    EXPECT_EQ(countdown_font(100).family(), "DejaVu Sans");
    EXPECT_EQ(countdown_font(100).weight(), QFont::Bold);
}

TEST(CountdownGeometry, TargetFloorAndFontSize)
{
    // Each side is raised to its own floor, 320 or 240, without keeping the shape. The font size
    // is 0.42 of the shorter side, truncated: 319x1000 becomes 320x1000, and 0.42 x 320 = 134.4
    // gives 134.
    const struct {
        QSize area;
        QSize target;
        int font_size;
    } cases[] = {
        {{1000, 600}, {1000, 600}, 252},  // 0.42 x 600
        {{300, 200}, {320, 240}, 100},    // 0.42 x 240 = 100.8
        {{0, 0}, {320, 240}, 100},
        {{319, 1000}, {320, 1000}, 134},
        {{1920, 1080}, {1920, 1080}, 453},
        {{2000, 100}, {2000, 240}, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countdown_target(c.area), c.target) << c.area.width() << "x" << c.area.height();
        EXPECT_EQ(countdown_font_size(c.target), c.font_size) << c.area.width() << "x" << c.area.height();
    }
    // The font size has its own floor of 72, seen only with sizes that skipped countdown_target. A
    // shorter side of 171 gives 71.82, just under it.
    EXPECT_EQ(countdown_font_size({100, 100}), 72);
    EXPECT_EQ(countdown_font_size({171, 500}), 72);
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// The box of pixels whose three channels are all above `threshold`.
QRect bright_box(const QImage& image, int threshold)
{
    // Starts as a null rectangle. Uniting it with a pixel gives that pixel's box, and it stays
    // empty if no pixel is bright enough.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > threshold && c.green() > threshold && c.blue() > threshold) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

int brightest_channel(const QImage& image)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Reading red alone is enough for a white number on black, where the three channels are
        // equal.
        for (int x = 0; x < image.width(); ++x) most = std::max(most, image.pixelColor(x, y).red());
    }
    return most;
}

TEST(ComposeCountdownFrame, LetterboxesTheVideoIntoTheArea)
{
    const QColor red(255, 0, 0);
    // The smaller of the two scale factors wins. 160x40 in 400x600 could grow by 2.5 or 15, so it
    // becomes 400x100 with (600 - 100) / 2 = 250 rows above. 3x2 in 100x100 gives a height of
    // 66.7, rounded to 67, and an offset of 16.5, cut to 16.
    const struct {
        const char* what;
        QSize frame;
        QSize target;
        QRect picture;  // where the scaled frame lands
    } cases[] = {
        {"wide frame, tall area: bands above and below", {160, 40}, {400, 600}, {0, 250, 400, 100}},
        {"tall frame, wide area: bands left and right", {40, 160}, {600, 400}, {250, 0, 100, 400}},
        {"dependent side rounded, offset rounded down", {3, 2}, {100, 100}, {0, 16, 100, 67}},
        {"small frames are scaled up", {16, 9}, {1600, 900}, {0, 0, 1600, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The number is drawn fully transparent so that only the picture shows.
        const QImage out = compose_countdown_frame(solid(c.frame, red), 3, c.target, 0);
        ASSERT_EQ(out.size(), c.target);
        EXPECT_TRUE(out.hasAlphaChannel());
        const QRect p = c.picture;
        const auto at = [&](int x, int y) { return out.pixelColor(x, y); };
        for (const QPoint corner : {p.topLeft(), p.topRight(), p.bottomLeft(), p.bottomRight()}) {
            EXPECT_EQ(at(corner.x(), corner.y()), red) << corner.x() << "," << corner.y();
        }
        // Bands are checked only where they exist: for a picture that touches the edge, the
        // neighbouring pixel would lie outside the image.
        if (p.top() > 0) {
            EXPECT_EQ(at(p.left(), p.top() - 1), QColor(Qt::black));
            EXPECT_EQ(at(p.left(), p.bottom() + 1), QColor(Qt::black));
        }
        if (p.left() > 0) {
            EXPECT_EQ(at(p.left() - 1, p.top()), QColor(Qt::black));
            EXPECT_EQ(at(p.right() + 1, p.top()), QColor(Qt::black));
        }
        // The format has an alpha channel, but the result must be opaque even where no video was
        // drawn.
        EXPECT_EQ(at(0, 0).alpha(), 255);
    }
}

TEST(ComposeCountdownFrame, CentresTheNumbersInkOnTheWholeArea)
{
    // DejaVu Sans Bold's "1" stands on the baseline and reaches 1493/2048 of the em.
    const double one_height = 1493.0 / 2048.0;
    // The font sizes are 0.42 of each shorter side. At 252 the digit should be 252 x 1493 / 2048,
    // about 184 pixels high.
    const struct {
        QSize target;
        int font_size;
    } cases[] = {{{1000, 600}, 252}, {{320, 240}, 100}, {{400, 600}, 168}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target.width()) + "x" + std::to_string(c.target.height()));
        // Full opacity makes the number pure white, and the background's strongest channel is 160,
        // so a threshold of 200 picks out the ink alone.
        const QImage out = compose_countdown_frame(solid({160, 40}, QColor(40, 40, 160)), 1, c.target, 255);
        const QRect ink = bright_box(out, 200);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.height(), one_height * c.font_size, 2.0);
        // The centre is that of the drawn pixels, not of the text line, whose room above and below
        // the digit would push it off centre.
        EXPECT_NEAR(ink.left() + ink.width() / 2.0, c.target.width() / 2.0, 1.0);
        EXPECT_NEAR(ink.top() + ink.height() / 2.0, c.target.height() / 2.0, 1.0);
    }
}

TEST(ComposeCountdownFrame, NumberOpacityIsClampedTo0To255)
{
    // A null frame leaves the area black. Values outside the range are clamped, not wrapped: 300
    // draws like 255 and -40 like 0.
    const struct {
        int alpha;
        int brightest;  // over black, the number's opacity is its brightness
    } cases[] = {{COUNTDOWN_ALPHA, 110}, {255, 255}, {300, 255}, {0, 0}, {-40, 0}};
    for (const auto& c : cases) {
        const QImage out = compose_countdown_frame(QImage(), 5, {320, 240}, c.alpha);
        EXPECT_NEAR(brightest_channel(out), c.brightest, 1) << "alpha " << c.alpha;
    }
    // Composing does not apply the 320x240 floor. It raises each side only to 1, so a zero or
    // negative area still gives a valid image.
    EXPECT_EQ(compose_countdown_frame(QImage(), 0, {0, -5}).size(), QSize(1, 1));
}

}  // namespace
}  // namespace tarnfold

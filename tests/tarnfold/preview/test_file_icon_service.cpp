// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/file_icon_service.h"

#include <gtest/gtest.h>

#include "support/gui_app.h"
#include "tarnfold/utils/file_utils.h"

namespace tarnfold {
namespace {

// Drawing text needs the font database of a GUI application.
const auto* const gui_environment = testing::install_gui_app();

// QRgb keeps alpha in its top byte, so the leading FF means fully opaque. Comparing a pixel with
// this value therefore checks its opacity as well as its colour.
constexpr QRgb ACCENT_RGB = 0xFF2F80ED;

// Returns all four channels and forces nothing to be opaque. A half-transparent pixel keeps its
// own alpha, so it compares unequal to ACCENT_RGB and to qRgb(), which sets alpha to 255.
QRgb opaque(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).rgba();
}

int alpha(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha();
}

// Pixels much closer to white than to the badge colour: the drawn letter.
QRect ink_box(const QImage& badge, const QColor& fill)
{
    // Starts as a null rectangle, which a union ignores, so the first matching pixel becomes the
    // box. If no pixel matches, the result stays null and isEmpty() is true.
    QRect box;
    for (int y = 0; y < badge.height(); ++y) {
        for (int x = 0; x < badge.width(); ++x) {
            const QColor c = badge.pixelColor(x, y);
            // Partly transparent pixels at the rounded corners are skipped, so they cannot widen
            // the box.
            if (c.alpha() < 255) continue;
            // A pixel counts when it lies more than halfway from the fill to white, summed over
            // the three channels. For #E74C3C (231, 76, 60) the full distance is 24 + 179 + 195 =
            // 398, so a lift of 200 counts and 199 does not.
            const int lift = (c.red() - fill.red()) + (c.green() - fill.green()) +
                             (c.blue() - fill.blue());
            const int full = (255 - fill.red()) + (255 - fill.green()) + (255 - fill.blue());
            if (lift * 2 > full) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST(FileIconServiceTest, CheckBoxes)
{
    FileIconService icons;
    // Both references stay in use after the second call, so the service has to keep the two images
    // at fixed places and not reuse one buffer.
    const QImage& ticked = icons.check_photo(true);
    const QImage& unticked = icons.check_photo(false);
    for (const QImage* image : {&ticked, &unticked}) {
        // Stops the test here on a wrong size, before pixels beyond the image are read.
        ASSERT_EQ(image->size(), QSize(26, 26));
        // Outside the box and cut off by the rounded corners.
        for (const QPoint p : {QPoint(0, 0), QPoint(25, 0), QPoint(0, 25), QPoint(25, 25),
                               QPoint(0, 13), QPoint(13, 25)}) {
            EXPECT_EQ(alpha(*image, p.x(), p.y()), 0) << p.x() << "," << p.y();
        }
        // One pixel in from the corner the rounding may leave some antialiased colour, so less
        // than half coverage is accepted instead of exactly none. 24 is the mirror of 1 in a
        // 26-pixel image.
        EXPECT_LT(alpha(*image, 1, 1), 128);
        EXPECT_LT(alpha(*image, 24, 24), 128);
    }

    // These two points lie inside the box but off the tick, so they show the fill.
    EXPECT_EQ(opaque(ticked, 12, 12), ACCENT_RGB);
    EXPECT_EQ(opaque(ticked, 5, 20), ACCENT_RGB);
    // On the two strokes of the tick and at their joint.
    for (const QPoint p : {QPoint(9, 16), QPoint(11, 19), QPoint(15, 13), QPoint(19, 8)}) {
        EXPECT_EQ(opaque(ticked, p.x(), p.y()), qRgb(255, 255, 255)) << p.x() << "," << p.y();
    }

    EXPECT_EQ(opaque(unticked, 12, 12), qRgb(255, 255, 255));
    // This point is the joint of the tick in the other image. White here shows that no tick was
    // drawn.
    EXPECT_EQ(opaque(unticked, 11, 19), qRgb(255, 255, 255));
    // The two-pixel outline on each side.
    for (const QPoint p : {QPoint(1, 13), QPoint(2, 13), QPoint(23, 13), QPoint(24, 13),
                           QPoint(13, 1), QPoint(13, 2), QPoint(13, 23), QPoint(13, 24)}) {
        EXPECT_EQ(opaque(unticked, p.x(), p.y()), ACCENT_RGB) << p.x() << "," << p.y();
    }
    // The first pixel inside the outline, which proves that the left side is no more than two
    // pixels wide.
    EXPECT_EQ(opaque(unticked, 3, 13), qRgb(255, 255, 255));
}

TEST(FileIconServiceTest, BadgesHaveTheKindColourAndACentredWhiteLetter)
{
    struct Case {
        FileKind kind;
        const char* color;
    };
    const Case cases[] = {
        {FileKind::Pdf, "#E74C3C"},  {FileKind::Image, "#27AE60"}, {FileKind::Docx, "#2F80ED"},
        {FileKind::Xlsx, "#1E8449"}, {FileKind::Xls, "#196F3D"},   {FileKind::Pptx, "#D35400"},
        {FileKind::Ppt, "#B74600"},  {FileKind::Zip, "#E67E22"},   {FileKind::Other, "#8E8E93"},
    };
    FileIconService icons;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QImage& photo = icons.photo(c.kind);
        ASSERT_EQ(photo.size(), QSize(32, 22));
        // A colour written as #RRGGBB gets alpha 255, so comparing with fill.rgba() also requires
        // an opaque badge.
        const QColor fill(c.color);
        EXPECT_EQ(alpha(photo, 0, 0), 0);
        EXPECT_EQ(alpha(photo, 21, 21), 0);
        // The badge covers columns and rows 0 to 21, so 19 mirrors 2. The points sit near two
        // opposite corners and at the middle of both sides, away from the letter.
        for (const QPoint p : {QPoint(2, 2), QPoint(19, 19), QPoint(2, 11), QPoint(19, 11)}) {
            EXPECT_EQ(opaque(photo, p.x(), p.y()), fill.rgba()) << p.x() << "," << p.y();
        }
        // The gap after the badge keeps the name text clear of it.
        for (int x = 22; x < 32; ++x) {
            for (int y = 0; y < 22; ++y) ASSERT_EQ(alpha(photo, x, y), 0) << x << "," << y;
        }

        // Only the square badge is measured. The copy starts at (0, 0), so the box can be used on
        // the full photo without shifting it.
        const QRect ink = ink_box(photo.copy(0, 0, 22, 22), fill);
        ASSERT_FALSE(ink.isEmpty());
        // Lower limits instead of exact sizes, because the shape of a letter depends on the font
        // in use.
        EXPECT_GE(ink.width(), 2);
        EXPECT_GE(ink.height(), 6);
        // Space left of the ink equals space right of it, and above equals below.
        EXPECT_LE(std::abs(ink.left() - (21 - ink.right())), 1) << ink.left() << " " << ink.right();
        // One pixel of difference is allowed because an odd height cannot be centred in 22 rows.
        // Ink in rows 7 to 13 has 7 rows above and 8 below, which gives a difference of 1.
        EXPECT_LE(std::abs(ink.top() - (21 - ink.bottom())), 1) << ink.top() << " " << ink.bottom();
        // ink_box() also accepts blended pixels, so a greyish letter would pass the checks above.
        // This search asks for at least one pixel of pure white.
        bool white = false;
        for (int y = ink.top(); y <= ink.bottom(); ++y) {
            for (int x = ink.left(); x <= ink.right(); ++x) {
                white = white || opaque(photo, x, y) == qRgb(255, 255, 255);
            }
        }
        EXPECT_TRUE(white);
    }
}

TEST(FileIconServiceTest, RowImageIsCheckBoxThenBadgeThenGap)
{
    FileIconService icons;
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        const QImage& row = icons.row_photo(FileKind::Zip, checked);
        // The width is 26 for the check box, 8 for a gap and 32 for the badge with its own
        // trailing gap, 66 in all.
        ASSERT_EQ(row.size(), QSize(66, 26));
        const QImage& check = icons.check_photo(checked);
        const QImage& badge = icons.photo(FileKind::Zip);
        for (int y = 0; y < 26; ++y) {
            for (int x = 0; x < 66; ++x) {
                // Zero is a fully transparent pixel, which is expected wherever neither of the two
                // parts lies.
                QRgb expected = 0;
                if (x < 26) {
                    expected = check.pixel(x, y);
                } else if (x >= 34 && x < 56 && y >= 2 && y < 24) {
                    // The 22-pixel badge is centred in 26 rows, hence the shift of 2. Row pixel
                    // (34, 2) is badge pixel (0, 0), and (55, 23) is (21, 21).
                    expected = badge.pixel(x - 34, y - 2);
                }
                // Ends the test at the first wrong pixel; otherwise a shifted image could report
                // up to 1716 of them.
                ASSERT_EQ(row.pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(FileIconServiceTest, EachImageIsDrawnOnceAndUnknownKindsShareOther)
{
    FileIconService icons;
    const QImage& ticked_pdf = icons.row_photo(FileKind::Pdf, true);
    // Addresses are compared, not pixels: two equal drawings at different places would fail.
    EXPECT_EQ(&icons.row_photo(FileKind::Pdf, true), &ticked_pdf);
    EXPECT_EQ(icons.row_photo(FileKind::Pdf, true).cacheKey(), ticked_pdf.cacheKey());
    // The tick state and the kind each select a separate image, so neither may be left out of the
    // lookup.
    EXPECT_NE(&icons.row_photo(FileKind::Pdf, false), &ticked_pdf);
    EXPECT_NE(&icons.row_photo(FileKind::Zip, true), &ticked_pdf);

    EXPECT_EQ(&icons.photo(FileKind::Image), &icons.photo(FileKind::Image));
    EXPECT_NE(&icons.photo(FileKind::Image), &icons.photo(FileKind::Pdf));
    EXPECT_EQ(&icons.check_photo(false), &icons.check_photo(false));
    EXPECT_NE(&icons.check_photo(false), &icons.check_photo(true));
    for (const char* extension : {".mp4", ".exe", ""}) {
        SCOPED_TRACE(extension);
        // Passes whether classify_extension() already answers Other or the service maps another
        // kind to that image. Only the sharing is required.
        EXPECT_EQ(&icons.photo(classify_extension(extension)), &icons.photo(FileKind::Other));
        EXPECT_EQ(&icons.row_photo(classify_extension(extension), false), &icons.row_photo(FileKind::Other, false));
    }
}

}  // namespace
}  // namespace tarnfold

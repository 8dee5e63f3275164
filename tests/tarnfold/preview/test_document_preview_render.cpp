// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/document_preview_render.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>

#include "sample_files.h"
#include "support/gui_app.h"
#include "support/temp_dir.h"
#include "tarnfold/preview/office/ooxml_package.h"

namespace tarnfold {
namespace {

// Runs with the other globals of this file, before any test, because fonts and painting need a Qt
// application. The pointer itself is not read again.
const auto* const gui_environment = testing::install_gui_app();

using detail::TextDraw;
using detail::TextLog;
using office::DocxBlock;
using office::DocxDocument;
using office::DocxParagraph;
using office::DocxTable;
using testing::TempDir;

const QColor PAGE_WHITE("#FFFFFF");

// The text drawn as `text`; fails the test when there is none.
const TextDraw& drawn(const TextLog& log, const QString& text)
{
    // The first match wins, so in a log shared by several drawings a later one with the same text
    // stays hidden. The reference returned points into the log, which must outlive it.
    const auto it = std::find_if(log.begin(), log.end(), [&](const TextDraw& d) { return d.text == text; });
    if (it == log.end()) throw std::runtime_error("not drawn: " + text.toStdString());
    return *it;
}

bool was_drawn(const TextLog& log, const QString& text)
{
    return std::any_of(log.begin(), log.end(), [&](const TextDraw& d) { return d.text == text; });
}

DocxBlock paragraph(const std::string& text, const std::string& style = "Normal", bool centered = false)
{
    return DocxParagraph{text, style, centered};
}

TEST(Wrap, SplitsAtWhiteSpaceWithinTheWidth)
{
    const QFont font = detail::font(13);
    // Empty and blank input both give one empty line, not an empty list.
    EXPECT_EQ(detail::wrap("", font, 100), std::vector<QString>{""});
    EXPECT_EQ(detail::wrap(" \t\n ", font, 100), std::vector<QString>{""});
    EXPECT_EQ(detail::wrap("a\tb   c", font, 1000), std::vector<QString>{"a b c"});
    // A word wider than the width stays whole on a line of its own.
    EXPECT_EQ(detail::wrap("x Supercalifragilistic y", font, 40),
              (std::vector<QString>{"x", "Supercalifragilistic", "y"}));

    const QString text = "The quick brown fox jumps over the lazy dog and keeps running far away";
    for (const int width : {60, 120, 250}) {
        const auto lines = detail::wrap(text, font, width);
        EXPECT_EQ(lines.size() > 1, true) << width;
        QStringList joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            joined << lines[i];
            // A single word may be wider than the limit, so the bound is checked just for lines
            // with a space.
            if (lines[i].contains(' ')) {
                EXPECT_LE(detail::text_box(lines[i], font).right, width) << lines[i].toStdString();
            }
            // Greedy: the next word would not have fitted.
            if (i + 1 < lines.size()) {
                const QString longer = lines[i] + ' ' + lines[i + 1].section(' ', 0, 0);
                EXPECT_GT(detail::text_box(longer, font).right, width) << longer.toStdString();
            }
        }
        // Joining the lines with single spaces must give back the text, so no word is lost, split
        // or moved.
        EXPECT_EQ(joined.join(' '), text) << width;
    }
}

TEST(Truncate, CountsCodePoints)
{
    // The limit includes the ellipsis: seven characters cut to six keep five and gain "…".
    EXPECT_EQ(detail::truncate("abcdef", 6), "abcdef");
    EXPECT_EQ(detail::truncate("abcdefg", 6), "abcde…");
    // Four characters outside the basic plane are four, not eight.
    const QString emoji = QString::fromUtf8("\U0001F600\U0001F601\U0001F602\U0001F603");
    EXPECT_EQ(detail::truncate(emoji, 4), emoji);
    // QString stores each emoji as two UTF-16 units, and counting units could cut a pair in half.
    // The three code points here are two emoji and the ellipsis.
    EXPECT_EQ(detail::truncate(emoji, 3), QString::fromUtf8("\U0001F600\U0001F601…"));
}

TEST(WordPage, StylesChooseFontAndGap)
{
    TextLog log;
    const QImage image = detail::render_docx_document(
        {{paragraph("Title", "Title"), paragraph("Chapter", "Heading 1"), paragraph("Section", "Heading 2"),
          paragraph("Body", "Normal"), paragraph("Custom", "Quote")}},
        &log);
    EXPECT_EQ(image.size(), QSize(794 + 48, 1020 + 48));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // "Quote" has no look of its own and is drawn like "Normal". The x of 68 below is the page's
    // left edge, 20, plus a margin of 48.
    const struct {
        const char* text;
        int size;
        bool bold;
    } expected[] = {{"Title", 22, true}, {"Chapter", 22, true}, {"Section", 16, true}, {"Body", 13, false}, {"Custom", 13, false}};
    for (const auto& e : expected) {
        const TextDraw& d = drawn(log, e.text);
        EXPECT_EQ(d.size, e.size) << e.text;
        EXPECT_EQ(d.bold, e.bold) << e.text;
        EXPECT_EQ(d.origin.x(), 68) << e.text;
        EXPECT_EQ(d.colour, QColor("#1D1D1F")) << e.text;
    }
    EXPECT_EQ(drawn(log, "Title").origin.y(), 64);

    // Each paragraph starts after the previous one's line and its style's gap.
    const auto line_height = [](const QString& text, int size, bool bold) {
        // Heights are measured, not written as constants, since the font can differ between
        // machines. A line takes the text's height, at least 16, plus 4: a measured 12 gives 20.
        // The gap after it is 16 for Title and Heading 1, 12 for Heading 2 and 8 for "Normal".
        return std::max(16, detail::text_box(text, detail::font(size, bold)).height()) + 4;
    };
    EXPECT_EQ(drawn(log, "Chapter").origin.y(), 64 + line_height("Title", 22, true) + 16);
    EXPECT_EQ(drawn(log, "Section").origin.y(), drawn(log, "Chapter").origin.y() + line_height("Chapter", 22, true) + 16);
    EXPECT_EQ(drawn(log, "Body").origin.y(), drawn(log, "Section").origin.y() + line_height("Section", 16, true) + 12);
    EXPECT_EQ(drawn(log, "Custom").origin.y(), drawn(log, "Body").origin.y() + line_height("Body", 13, false) + 8);
}

TEST(WordPage, EmptyParagraphsOnlyAddTenPixels)
{
    TextLog log;
    detail::render_docx_document({{paragraph("Before"), paragraph(""), paragraph("  \t "), paragraph("After")}}, &log);
    const int line = std::max(16, detail::text_box("Before", detail::font(13)).height()) + 4;
    // The first paragraph takes its line and a gap of 8; each blank one, whether empty or white
    // space, then adds a flat 10 with no line height or gap.
    EXPECT_EQ(drawn(log, "After").origin.y(), 64 + line + 8 + 10 + 10);

    const QImage blank = detail::render_docx_document({{paragraph(""), paragraph("")}});
    EXPECT_EQ(blank.pixelColor(20, 20), QColor("#2B579A"));
    // The band at the top of the page ends with row 28, and column 814, 20 + 794, still belongs to
    // the page.
    EXPECT_EQ(blank.pixelColor(814, 28), QColor("#2B579A"));
    EXPECT_EQ(blank.pixelColor(814, 29), PAGE_WHITE);
    for (int y = 40; y < 1040; y += 50) EXPECT_EQ(blank.pixelColor(400, y), PAGE_WHITE) << y;
    EXPECT_EQ(blank.pixelColor(10, 10), QColor("#E8E8ED"));
}

// The centring rule, seen in the pixels: a line whose text box is 200 wide
// starts at x = 20 + (794 - 200) / 2 = 317.
TEST(WordPage, CentredLineOfWidth200StartsAt317)
{
    const QFont body = detail::font(13);
    QString line;
    // No fixed string is 200 wide in every font, so wide and narrow letters are mixed until one
    // is. The test on line ends the outer loop too, as the break leaves just the inner one.
    for (int wide = 0; wide < 40 && line.isEmpty(); ++wide) {
        for (int narrow = 0; narrow < 40; ++narrow) {
            const QString candidate = QString(wide, 'm') + QString(narrow, 'l');
            if (detail::text_box(candidate, body).width() == 200) {
                line = candidate;
                break;
            }
        }
    }
    ASSERT_FALSE(line.isEmpty()) << "no test string of width 200 in this font";

    TextLog log;
    const QImage image = detail::render_docx_document({{paragraph(line.toStdString(), "Normal", true)}}, &log);
    EXPECT_EQ(drawn(log, line).origin.x(), 317);

    const detail::TextBox box = detail::text_box(line, body);
    // Looks for the leftmost column with ink, over the rows the text box covers. It starts at 21
    // to pass over the page's edge at 20; -1 means nothing was found.
    int first_ink = -1;
    for (int x = 21; x < 814 && first_ink < 0; ++x) {
        for (int y = 64 + box.top; y < 64 + box.bottom; ++y) {
            if (image.pixelColor(x, y) != PAGE_WHITE) {
                first_ink = x;
                break;
            }
        }
    }
    // The text box need not begin at the drawing origin, so the ink is expected at the origin plus
    // box.left.
    EXPECT_EQ(first_ink, 317 + box.left);
}

TEST(WordPage, DrawingStopsOnceThePageIsFull)
{
    DocxDocument document;
    for (int i = 0; i < 200; ++i) document.blocks.push_back(paragraph("Line " + std::to_string(i)));
    TextLog log;
    detail::render_docx_document(document, &log);
    ASSERT_LT(log.size(), 200u);
    const int step = std::max(16, detail::text_box("Line 0", detail::font(13)).height()) + 4 + 8;
    // A block may start at 1000 but not below it. With the last one within the limit and the next
    // past it, drawing neither overruns nor stops early.
    EXPECT_LE(log.back().origin.y(), 1000);
    EXPECT_GT(log.back().origin.y() + step, 1000);  // the next block would start below the limit
}

TEST(WordPage, TableCellsAndTheirLimits)
{
    const std::string thirty(30, 'x'), eighteen(18, 'y');
    // The table states two columns while its second row has three cells, so the third must not be
    // drawn. Thirty x's exceed the 18 characters a cell shows here; eighteen y's just fit.
    DocxDocument document{{DocxTable{2, {{thirty, eighteen}, {"a\nb", "", "beyond the grid"}}}, paragraph("after")}};
    TextLog log;
    const QImage image = detail::render_docx_document(document, &log);

    EXPECT_TRUE(was_drawn(log, QString(17, 'x') + "…"));
    // Two columns share 698 pixels, the page's 794 less 48 on each side, so each is 349 wide. Text
    // is set 6 pixels in from the cell's corner.
    EXPECT_EQ(drawn(log, QString(eighteen.c_str())).origin, QPointF(68 + 349 + 6, 64 + 6));
    EXPECT_EQ(drawn(log, "a b").origin, QPointF(68 + 6, 64 + 26 + 6));
    EXPECT_FALSE(was_drawn(log, "beyond the grid"));
    EXPECT_EQ(drawn(log, "after").origin.y(), 64 + 2 * 26 + 14);

    // First row tinted, others white, all outlined.
    EXPECT_EQ(image.pixelColor(68, 64), QColor("#C5D0E0"));
    EXPECT_EQ(image.pixelColor(68 + 349, 70), QColor("#C5D0E0"));
    EXPECT_EQ(image.pixelColor(300, 66), QColor("#F3F6FB"));
    EXPECT_EQ(image.pixelColor(300, 64 + 26 + 3), PAGE_WHITE);

    // Twenty grid columns: 48 px each, running past the page and the image.
    std::vector<std::string> wide_row;
    for (int c = 0; c < 20; ++c) wide_row.push_back(std::string("c") + std::to_string(c));
    TextLog wide_log;
    detail::render_docx_document({{DocxTable{20, {wide_row}}}}, &wide_log);
    // An equal share would be 698 / 20, under 35 pixels, but a column does not get narrower than
    // 48. So c15 starts at 68 + 720 = 788, within the image's 842, and c19 at 68 + 912 = 980.
    EXPECT_EQ(drawn(wide_log, "c1").origin.x(), 68 + 48 + 6);
    EXPECT_EQ(drawn(wide_log, "c15").origin.x(), 68 + 15 * 48 + 6);
    EXPECT_FALSE(was_drawn(wide_log, "c19"));  // entirely beyond the image's right edge
}

std::optional<office::XlsxSheet> sheet(std::vector<std::vector<std::string>> rows, std::string title = "Datos")
{
    return office::XlsxSheet{std::move(title), std::move(rows)};
}

TEST(SpreadsheetGrid, GeometryFollowsTheRows)
{
    EXPECT_EQ(detail::render_xlsx_sheet(sheet({})).size(), QSize(868, 120 + 32));
    // One row of column letters and two of data, at 28 pixels each, come on top of fixed amounts;
    // the empty sheet above has a set height instead.
    EXPECT_EQ(detail::render_xlsx_sheet(sheet({{"a"}, {"b"}})).size(), QSize(868, 64 + 3 * 28 + 28 + 32));
    std::vector<std::vector<std::string>> many(25, std::vector<std::string>{"v"});
    // Of the 25 rows, 18 are drawn: 19 * 28 is those and the column letters.
    EXPECT_EQ(detail::render_xlsx_sheet(sheet(many)).size(), QSize(868, 64 + 19 * 28 + 28 + 32));

    TextLog log;
    detail::render_xlsx_sheet(std::nullopt, &log, "es");
    EXPECT_EQ(drawn(log, "Hoja1").origin, QPointF(28, 26));
    EXPECT_EQ(drawn(log, "Hoja1").colour, QColor("#FFFFFF"));
}

TEST(SpreadsheetGrid, CellsHeadsAndBands)
{
    TextLog log;
    // Cell text is limited to 14 characters, so 14 a's stay whole and 15 b's keep 13 and an
    // ellipsis. The ninth cell has no column, as the grid has eight.
    const QImage image = detail::render_xlsx_sheet(
        sheet({{std::string(14, 'a'), std::string(15, 'b'), "", "", "", "", "", "", "ninth"}, {"x"}}), &log);

    EXPECT_EQ(drawn(log, QString(14, 'a')).origin, QPointF(56 + 6, 80 + 7));
    EXPECT_EQ(drawn(log, QString(13, 'b') + "…").origin, QPointF(56 + 96 + 6, 80 + 7));
    EXPECT_FALSE(was_drawn(log, "ninth"));
    EXPECT_EQ(drawn(log, "x").origin.y(), 80 + 28 + 7);

    const QFont header = detail::font(12, true);
    for (int c = 0; c < 8; ++c) {
        const QString letter(QChar('A' + c));
        const TextDraw& d = drawn(log, letter);
        // Letters are centred in columns 96 wide, the first at 56. A letter 9 wide would start at
        // 56 + 43.5 = 99.5 there; dividing by 2.0 keeps that half.
        EXPECT_DOUBLE_EQ(d.origin.x(), 56 + c * 96 + (96 - detail::text_box(letter, header).width()) / 2.0) << c;
        EXPECT_EQ(d.origin.y(), 58);
        EXPECT_EQ(d.colour, QColor("#6E6E73"));
    }
    const QFont cell = detail::font(11);
    // Row numbers are right-aligned to x = 46, so the measured width is taken off.
    EXPECT_EQ(drawn(log, "1").origin, QPointF(46 - detail::text_box("1", cell).width(), 80 + 7));
    EXPECT_EQ(drawn(log, "2").origin.y(), 80 + 28 + 7);

    EXPECT_EQ(image.pixelColor(20, 20), QColor("#217346"));        // name band
    EXPECT_EQ(image.pixelColor(800, 95), QColor("#E2EFDA"));       // row 1, banded
    EXPECT_EQ(image.pixelColor(800, 95 + 28), QColor("#FFFFFF"));  // row 2, plain
    EXPECT_EQ(image.pixelColor(56, 95), QColor("#D0D0D0"));        // grid line
    EXPECT_EQ(image.pixelColor(30, 66), QColor("#F3F3F3"));        // head corner
}

office::PptxShape text_shape(std::string text, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
                             std::string placeholder = {})
{
    office::PptxShape shape;
    shape.left = x;
    shape.top = y;
    shape.width = cx;
    shape.height = cy;
    shape.has_text_frame = true;
    std::size_t start = 0;
    // The body runs once even for empty text, which gives one empty paragraph; "a\n\nb" gives
    // three, the middle one empty. When no newline is left, end is npos, substr takes the rest and
    // start becomes npos, which ends the loop.
    do {
        const auto end = text.find('\n', start);
        shape.paragraphs.push_back({text.substr(start, end == std::string::npos ? end : end - start), {}, {}});
        start = end == std::string::npos ? end : end + 1;
    } while (start != std::string::npos);
    shape.is_placeholder = !placeholder.empty();
    shape.placeholder_type = placeholder;
    return shape;
}

TEST(Slide, WithoutSlidesShowsTheEmptyNote)
{
    // The image is 960 wide and its height follows the slide's proportions: 6858000 * 960 /
    // 12192000 = 540. Without a size the result is the same as for 4:3.
    const struct {
        std::optional<std::int64_t> width, height;
        QSize size;
    } cases[] = {
        {12192000, 6858000, {960, 540}},
        {9144000, 6858000, {960, 720}},
        {std::nullopt, std::nullopt, {960, 720}},
    };
    for (const auto& c : cases) {
        office::PptxPresentation presentation;
        presentation.slide_width = c.width;
        presentation.slide_height = c.height;
        TextLog log;
        const QImage image = detail::render_pptx_presentation(presentation, &log, "es");
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.pixelColor(900, 500), QColor("#1B4F72"));
        const TextDraw& note = drawn(log, "(Presentación vacía)");
        EXPECT_EQ(note.origin, QPointF(40, 40));
        EXPECT_EQ(note.size, 18);
        EXPECT_FALSE(note.bold);
    }
}

TEST(Slide, FontSizesFromParagraphsAndRuns)
{
    // The first paragraph is empty and has no size, so the size has to come from the one after it.
    const auto sized = [](std::optional<double> paragraph_default, std::vector<std::optional<double>> runs) {
        office::PptxShape shape = text_shape("t", 0, 0, 1, 1);
        shape.paragraphs = {{"", std::nullopt, {}}, {"t", paragraph_default, std::move(runs)}};
        return shape;
    };
    EXPECT_EQ(detail::pptx_font_size(sized(std::nullopt, {}), 28), 28);
    // Points become pixels at 4/3: 40.0 gives 53.3, cut to 53 and then held to the upper bound of
    // 42. The run without a size is passed over.
    EXPECT_EQ(detail::pptx_font_size(sized(std::nullopt, {std::nullopt, 40.0}), 28), 42);  // 53 clamped
    // 6.0 gives 8, which is raised to the lower bound of 11.
    EXPECT_EQ(detail::pptx_font_size(sized(std::nullopt, {6.0}), 16), 11);
    // The paragraph's own size goes before its runs': 24.0 gives 32, where 40.0 would have given
    // 42.
    EXPECT_EQ(detail::pptx_font_size(sized(24.0, {40.0}), 16), 32);
    EXPECT_EQ(detail::pptx_font_size(sized(std::nullopt, {13.5}), 16), 18);  // 18.0 truncated
    office::PptxShape frameless;
    EXPECT_EQ(detail::pptx_font_size(frameless, 16), 16);
}

TEST(Slide, TitlesColoursAndShapeLimits)
{
    office::PptxPresentation presentation;
    presentation.slide_width = 12192000;
    presentation.slide_height = 6858000;
    presentation.slide_count = 1;
    office::PptxSlide slide;
    // Shapes are placed in slide units; this factor lets the checks be written in pixels.
    const std::int64_t emu_per_px = 12192000 / 960;  // 12700
    slide.shapes = {
        text_shape("Big title", 100 * emu_per_px, 50 * emu_per_px, 600 * emu_per_px, 80 * emu_per_px, "CENTER_TITLE"),
        text_shape("Body text\n\nafter a blank", 100 * emu_per_px, 200 * emu_per_px, 600 * emu_per_px,
                   300 * emu_per_px, "BODY"),
        text_shape("one\ntwo\nthree\nfour", 100 * emu_per_px, 450 * emu_per_px, 600 * emu_per_px, 30 * emu_per_px),
        text_shape("   ", 0, 0, 100 * emu_per_px, 100 * emu_per_px),
        text_shape("too thin", 0, 0, emu_per_px, 100 * emu_per_px),
    };
    presentation.first_slide = slide;

    TextLog log;
    detail::render_pptx_presentation(presentation, &log);
    EXPECT_EQ(drawn(log, "Big title").size, 28);
    EXPECT_TRUE(drawn(log, "Big title").bold);
    EXPECT_EQ(drawn(log, "Big title").origin, QPointF(100, 50));
    EXPECT_EQ(drawn(log, "Big title").colour, QColor(Qt::white));  // on the dark fallback
    EXPECT_EQ(drawn(log, "Body text").size, 16);
    EXPECT_FALSE(drawn(log, "Body text").bold);
    // A line on a slide takes at least 18 pixels, plus 4. The blank paragraph after it adds just
    // 8.
    const int body_step = std::max(18, detail::text_box("Body text", detail::font(16)).height()) + 4;
    EXPECT_EQ(drawn(log, "after a blank").origin.y(), 200 + body_step + 8);
    // A 30-pixel shape: lines start while y is within top + height.
    EXPECT_TRUE(was_drawn(log, "one"));
    // Steps are at least 22 pixels, so "three" would start at 494 or lower, past 450 + 30 = 480.
    EXPECT_TRUE(was_drawn(log, "two"));
    EXPECT_FALSE(was_drawn(log, "three"));
    EXPECT_FALSE(was_drawn(log, "too thin"));

    presentation.first_slide->background_rgb = std::array<std::uint8_t, 3>{0xF0, 0xF0, 0xF0};
    // A second log is needed: drawings add to the log they are given, so "Big title" would be
    // found with its earlier colour, white.
    TextLog light;
    const QImage image = detail::render_pptx_presentation(presentation, &light);
    EXPECT_EQ(image.pixelColor(900, 10), QColor("#F0F0F0"));
    EXPECT_EQ(drawn(light, "Big title").colour, QColor("#1D1D1F"));
}

// Pictures come from the package, so this one goes through a written file.
TEST(Slide, PicturesArePastedScaledAndBrokenOnesSkipped)
{
    TempDir dir;
    const auto path = dir.path() / "pictures.pptx";
    // Turns pixels into slide units at 12700 each. The frame is 72 by 54, while the red picture is
    // stored as 40 by 30, so it has to be scaled up to fill it.
    const auto pic = [](int id, const char* rel, int x, int y) {
        return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) +
               "\" name=\"p\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + rel +
               "\"/></p:blipFill><p:spPr><a:xfrm><a:off x=\"" + std::to_string(x * 12700) + "\" y=\"" +
               std::to_string(y * 12700) + "\"/><a:ext cx=\"" + std::to_string(72 * 12700) + "\" cy=\"" +
               std::to_string(54 * 12700) + "\"/></a:xfrm></p:spPr></p:pic>";
    };
    samples::PptxFixture fixture;
    // The broken picture stands between two good ones; the last is drawn only if the failure is
    // skipped and the rest goes on.
    fixture.slide_trees = {pic(2, "rRed", 96, 96) + pic(3, "rBad", 300, 300) + pic(4, "rRed", 500, 96)};
    fixture.media = {{"ppt/media/red.png", samples::solid_png({40, 30}, Qt::red).toStdString()},
                     {"ppt/media/bad.png", "not a picture"}};
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
    fixture.slide_rels = "<Relationship Id=\"rRed\" Type=\"" + rel + "\" Target=\"../media/red.png\"/>" +
                         "<Relationship Id=\"rBad\" Type=\"" + rel + "\" Target=\"../media/bad.png\"/>";
    samples::write_pptx(path, fixture);

    const QImage image = render_pptx_preview(path);
    EXPECT_EQ(image.size(), QSize(960, 540));
    // The first two points are opposite corners of the frame, 71 and 53 being the last offsets
    // inside it; the third is the middle of the later picture.
    for (const QPoint p : {QPoint(96, 96), QPoint(96 + 71, 96 + 53), QPoint(500 + 36, 96 + 27)}) {
        EXPECT_EQ(image.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
    }
    // One pixel past the corner is background again, so the picture does not outgrow its frame.
    EXPECT_EQ(image.pixelColor(96 + 72, 96 + 54), QColor("#1B4F72"));
    EXPECT_EQ(image.pixelColor(300 + 30, 300 + 30), QColor("#1B4F72"));
}

std::vector<ZipEntryStat> entries(std::initializer_list<std::pair<const char*, std::uint64_t>> list)
{
    std::vector<ZipEntryStat> out;
    for (const auto& [name, size] : list) out.push_back({name, size});
    return out;
}

TEST(ZipListing, EmptyArchives)
{
    // An entry named just "/" has no name left once its slash is gone, so it counts as neither
    // folder nor file.
    for (const auto& stored : {entries({}), entries({{"/", 0}})}) {
        TextLog log;
        const QImage image = detail::render_zip_listing("vacio.zip", stored, &log, "es");
        EXPECT_EQ(image.size(), QSize(792, 212 + 32));
        EXPECT_TRUE(was_drawn(log, "0 archivos · 0 carpetas · 0 B"));
        EXPECT_EQ(drawn(log, "Archivo ZIP vacío").origin, QPointF(88, 156));
        EXPECT_EQ(drawn(log, "vacio.zip").origin, QPointF(84, 40));
        EXPECT_EQ(image.pixelColor(52 + 11, 152 + 15), QColor("#F5B041"));  // folder badge body
    }
}

// The words of a drawing follow the language it was asked in.
TEST(DrawnWords, FollowTheLanguage)
{
    // One file and two folders bring out both the singular and the plural.
    const auto listing = entries({{"a.txt", 1}, {"b/", 0}, {"c/", 0}});
    const struct {
        std::string locale;
        std::vector<QString> words;
    } cases[] = {
        {"en", {"1 file · 2 folders · 1 B", "Name", "Size", "(Empty presentation)", "Sheet1"}},
        {"fr", {"1 fichier · 2 dossiers · 1 B", "Nom", "Taille", "(Présentation vide)", "Feuil1"}},
        {"pt", {"1 arquivo · 2 pastas · 1 B", "Nome", "Tamanho", "(Apresentação vazia)", "Planilha1"}},
    };
    for (const auto& c : cases) {
        // One log takes all three drawings, since each adds to what is there.
        TextLog log;
        detail::render_zip_listing("a.zip", listing, &log, c.locale);
        detail::render_pptx_presentation(office::PptxPresentation(), &log, c.locale);
        detail::render_xlsx_sheet(std::nullopt, &log, c.locale);
        for (const QString& w : c.words) EXPECT_TRUE(was_drawn(log, w)) << c.locale << ": " << w.toStdString();
    }
}

TEST(ZipListing, SummaryAndRows)
{
    TextLog log;
    // A backslash separates folders as a slash does, so "b\inner.PDF" lies in b. The sizes add up
    // to 2621445 bytes, shown as 2.5 MB at 1024 * 1024 bytes each.
    const QImage image = detail::render_zip_listing(
        "a.zip", entries({{"A.txt", 0}, {"b/", 0}, {"b\\inner.PDF", 2621440}, {"noext", 5}}), &log, "es");
    EXPECT_EQ(image.size(), QSize(792, 88 + 32 + 4 * 40 + 52 + 32));
    EXPECT_TRUE(was_drawn(log, "3 archivos · 1 carpeta · 2.5 MB"));

    // Folders first, then files by lower-cased name.
    const QString order[] = {"b", "A.txt", "inner.PDF", "noext"};
    // Rows begin at 132 and are 40 high, with the name 11 pixels down: inner.PDF, the third, is at
    // 132 + 80 + 11 = 223.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(drawn(log, order[i]).origin.y(), 132 + 40 * i + 11) << order[i].toStdString();
    EXPECT_EQ(drawn(log, "b").origin.x(), 36 + 32);
    EXPECT_EQ(drawn(log, "inner.PDF").origin.x(), 36 + 16 + 32);  // "b\inner.PDF" is one level deep

    const QFont size_font = detail::font(12);
    // Sizes end at x = 756, so a wider text starts further left.
    EXPECT_EQ(drawn(log, "—").origin.x(), 756 - detail::text_box("—", size_font).width());
    EXPECT_EQ(drawn(log, "2.5 MB").origin, QPointF(756 - detail::text_box("2.5 MB", size_font).width(), 132 + 80 + 12));

    // Badge colours: red "P" for .PDF, grey "F" without extension, the row band and line.
    EXPECT_EQ(image.pixelColor(36 + 16 + 3, 132 + 80 + 9 + 11), QColor("#E74C3C"));
    EXPECT_EQ(image.pixelColor(36 + 3, 132 + 120 + 9 + 11), QColor("#8E8E93"));
    EXPECT_EQ(image.pixelColor(700, 132 + 5), QColor("#FFF6EC"));
    EXPECT_EQ(image.pixelColor(700, 132 + 40 + 5), QColor("#FFFFFF"));
    EXPECT_EQ(image.pixelColor(700, 132 + 39), QColor("#F0E4D4"));
}

TEST(ZipListing, SortingKeepsStoredOrderOfEqualNames)
{
    TextLog log;
    detail::render_zip_listing("a.zip", entries({{"Same.txt", 1}, {"z/", 0}, {"same.txt", 2}}), &log);
    // The folder leads though it was stored second. Both files are "same.txt" once lower-cased, so
    // their stored order decides; an unstable sort could swap them.
    EXPECT_EQ(drawn(log, "z").origin.y(), 132 + 11);
    EXPECT_EQ(drawn(log, "Same.txt").origin.y(), 132 + 40 + 11);
    EXPECT_EQ(drawn(log, "same.txt").origin.y(), 132 + 80 + 11);
}

TEST(ZipListing, DepthLabelsAndOverflow)
{
    // The label limit is 42 characters: 38 + 4 fits whole, while 43 keep 41 and an ellipsis.
    const std::string label42 = std::string(38, 'n') + ".zip", label43(43, 'm');
    std::vector<ZipEntryStat> stored{{"a/b/c/d/e/f/six.txt", 1},
                                     {"a/b/c/d/e/f/g/seven.txt", 1},
                                     {label42, 1},
                                     {"dir/" + label43, 1},
                                     {"folder/sub/", 0}};
    // With the five above these make 17 entries, one more than the 16 rows drawn.
    for (int i = 0; i < 12; ++i) stored.push_back({std::string("x") + std::to_string(i + 10), 1});
    TextLog log;
    const QImage image = detail::render_zip_listing("big.zip", stored, &log, "es");
    // 852 is 88 + 32 + 16 * 40 + 52, plus 40 for the line that tells how many are left out.
    EXPECT_EQ(image.size(), QSize(792, 852 + 32));

    // Each level indents by 16, up to six levels: 6 * 16 = 96.
    EXPECT_EQ(drawn(log, "six.txt").origin.x(), 36 + 96 + 32);
    EXPECT_EQ(drawn(log, "seven.txt").origin.x(), 36 + 96 + 32);  // deeper than six is drawn as six
    EXPECT_EQ(drawn(log, "sub").origin.x(), 36 + 16 + 32);         // a folder's own slash does not count
    EXPECT_TRUE(was_drawn(log, QString::fromStdString(label42)));
    EXPECT_TRUE(was_drawn(log, QString(41, 'm') + "…"));
    EXPECT_EQ(drawn(log, "+ 1 elementos más").origin, QPointF(40, 132 + 40 * 16 + 12));
    // The totals include the entry that is not drawn. Folders such as a or dir, which appear just
    // within paths, are not added to the count.
    EXPECT_TRUE(was_drawn(log, "16 archivos · 1 carpeta · 16 B"));
}

TEST(ZipListing, KeepsTheFirstRowsInNameOrderWhateverTheStoredOrder)
{
    // Stored last to first: every entry after the sixteenth pushes out a row kept so far.
    std::vector<ZipEntryStat> stored;
    // The leading zero makes name order the same as number order; without it "f10.txt" would sort
    // before "f2.txt".
    const auto name = [](int i) { return QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 19; i >= 0; --i) stored.push_back({name(i).toStdString(), 1});
    TextLog log;
    detail::render_zip_listing("order.zip", stored, &log, "es");
    double above = -1;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(was_drawn(log, name(i))) << i;
        EXPECT_GT(drawn(log, name(i)).origin.y(), above) << i;
        above = drawn(log, name(i)).origin.y();
    }
    for (int i = 16; i < 20; ++i) EXPECT_FALSE(was_drawn(log, name(i))) << i;
    EXPECT_TRUE(was_drawn(log, "+ 4 elementos más"));
}

// A name cannot pass for another: its bidirectional overrides are dropped,
// controls show, combining marks do not pile up.
TEST(ZipListing, NamesAreDrawnWithoutDisguise)
{
    TextLog log;
    // U+202E would show what follows it reversed, so the first name would look like
    // "facturaexe.pdf"; with it dropped, the real ending is in view. The bell, which has no shape,
    // becomes U+FFFD. The escape \x07 ends at the dot, as that is not a hexadecimal digit.
    detail::render_zip_listing("a.zip",
                               entries({{"factura\u202Efdp.exe", 10}, {"bell\x07.txt", 2}}), &log);
    EXPECT_TRUE(was_drawn(log, "facturafdp.exe"));
    EXPECT_FALSE(was_drawn(log, QString::fromUtf8("factura\u202Efdp.exe")));
    EXPECT_TRUE(was_drawn(log, QString::fromUtf8("bell\uFFFD.txt")));
}

TEST(ZipListing, NotAnArchiveFails)
{
    TempDir dir;
    // The two kinds of preview report a bad file with different exception types, so a caller using
    // both has to handle each.
    EXPECT_THROW(render_zip_preview(dir.write("fake.zip", "no central directory here")), ZipReadError);
    EXPECT_THROW(render_docx_preview(dir.write("fake.docx", "nope")), office::OfficeReadError);
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <tuple>


#include "sample_files.h"
#include "support/temp_dir.h"
#include "tarnfold/preview/office/docx_reader.h"
#include "tarnfold/preview/office/ooxml_package.h"
#include "tarnfold/preview/office/pptx_reader.h"
#include "tarnfold/preview/office/xlsx_reader.h"
#include "tarnfold/utils/cancel_flag.h"

namespace tarnfold::office {
namespace {

using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Builds small Office packages in a temporary folder, runs the document, workbook or presentation
// reader on them, and compares what comes back with values written out in the test. Most packages
// come from sample helpers that fill in the usual parts; a few are assembled part by part where
// the wiring between parts is what matters. The workbook tests also pass a row limit and a column
// limit, which decide how much of the sheet is returned. The last test turns to failure and gives
// the readers the same damaged bytes under their own file extensions.
const DocxParagraph& paragraph_at(const DocxDocument& document, std::size_t i)
{
    // at() throws for an index past the end, and std::get throws when the block is a table, so a
    // wrong expectation ends the test with an exception instead of reading something else.
    return std::get<DocxParagraph>(document.blocks.at(i));
}

TEST(ResolveTarget, FollowsTheFolderOfTheSource)
{
    // The source's file name is dropped first, leaving ppt/slides; the ".." then removes slides,
    // so media/a.png lands directly under ppt.
    EXPECT_EQ(resolve_target("ppt/slides/slide1.xml", "../media/a.png"), "ppt/media/a.png");
    EXPECT_EQ(resolve_target("word/document.xml", "styles.xml"), "word/styles.xml");
    // An empty source stands for the package itself, so the target is taken from the root.
    EXPECT_EQ(resolve_target("", "word/document.xml"), "word/document.xml");
    // A leading slash starts again at the package root, so the source's own xl folder is not added
    // a second time, and the "." step disappears.
    EXPECT_EQ(resolve_target("xl/workbook.xml", "/xl/worksheets/./sheet1.xml"), "xl/worksheets/sheet1.xml");
    // The source sits at the root, so both ".." steps have nothing to remove. They are dropped
    // instead of failing or staying in the name.
    EXPECT_EQ(resolve_target("a.xml", "../../x.xml"), "x.xml");
}

TEST(DocxReader, ParagraphsWithStylesAndAlignment)
{
    TempDir dir;
    const auto path = dir.path() / "a.docx";
    samples::write_docx(path,
                        samples::docx_paragraph("Report", "Title") + samples::docx_paragraph("Intro", "Heading1", true) +
                            samples::docx_paragraph("plain") + samples::docx_paragraph("odd", "NoSuchStyle") +
                            // runs, a tab, a break, a link and deleted text
                            "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/></w:r>"
                            "<w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>"
                            "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>"
                            "<w:sdt><w:sdtContent><w:p/></w:sdtContent></w:sdt>");
    const DocxDocument document = read_docx(path);
    // Besides checking the count, this stops the test before the loop below indexes five blocks.
    ASSERT_EQ(document.blocks.size(), 5u);  // the content control is not a paragraph of the body

    // Styles are reported by display name, not by id: Heading1 comes back as "Heading 1". A
    // paragraph with no style and one naming an unknown id both get "Normal". In the last text the
    // tab element becomes \t, the break becomes \n, the link's run is kept and the deleted run is
    // left out.
    const struct {
        std::string text, style;
        bool centered;
    } expected[] = {
        {"Report", "Title", false},    {"Intro", "Heading 1", true}, {"plain", "Normal", false},
        {"odd", "Normal", false},      {"a\tb\nlink", "Normal", false},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(paragraph_at(document, i).text, expected[i].text) << i;
        EXPECT_EQ(paragraph_at(document, i).style_name, expected[i].style) << i;
        EXPECT_EQ(paragraph_at(document, i).centered, expected[i].centered) << i;
    }
    EXPECT_EQ(document.paragraph_texts(), (std::vector<std::string>{"Report", "Intro", "plain", "odd", "a\tb\nlink"}));
}

TEST(DocxReader, TablesInGridOrder)
{
    TempDir dir;
    const auto path = dir.path() / "t.docx";
    // Two rows over a grid of three columns. In the first, "wide" spans columns one and two and
    // "tall" starts a vertical merge in column three. In the second, the vMerge without a value
    // continues that merge, so its own empty paragraph must not show.
    const std::string spanned =
        "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"
        "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p><w:r><w:t>wide</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p><w:r><w:t>tall</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>second line</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>";
    samples::write_docx(path, samples::docx_paragraph("before") + spanned + samples::docx_table(2, {}));
    const DocxDocument document = read_docx(path);
    ASSERT_EQ(document.blocks.size(), 3u);
    const auto& table = std::get<DocxTable>(document.blocks[1]);
    EXPECT_EQ(table.grid_columns, 3);
    // A merged cell repeats its text in every grid position it covers, so both rows have three
    // entries. The cell's two paragraphs are joined by one newline, and the continued cell takes
    // the whole text from above.
    EXPECT_EQ(table.rows, (Rows{{"wide", "wide", "tall\nsecond line"}, {"", "x", "tall\nsecond line"}}));
    EXPECT_TRUE(std::get<DocxTable>(document.blocks[2]).rows.empty());
    // Text inside tables is not part of paragraph_texts(); only the paragraph standing directly in
    // the body is.
    EXPECT_EQ(document.paragraph_texts(), std::vector<std::string>{"before"});
}

TEST(DocxReader, NoStylesPartMeansNoStyleName)
{
    TempDir dir;
    const auto path = dir.path() / "bare.docx";
    // The package is given just the document part, with no relationships or styles, so the reader
    // has to find word/document.xml without being pointed to it.
    samples::write_zip_parts(path, {{"word/document.xml",
                                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                     "<w:body><w:p><w:r><w:t>hi</w:t></w:r></w:p></w:body></w:document>"}});
    const DocxDocument document = read_docx(path);
    EXPECT_EQ(paragraph_at(document, 0).text, "hi");
    // An empty name, not "Normal": that default appears above because those packages have styles
    // to look it up in.
    EXPECT_EQ(paragraph_at(document, 0).style_name, "");
}

TEST(XlsxReader, StoredValuesOfTheActiveSheet)
{
    TempDir dir;
    const auto path = dir.path() / "a.xlsx";
    // Each cell type takes its text from a different place. t="s" is a zero-based index into the
    // shared strings, so 1 means "bee"; an inline string carries its own text; booleans 1 and 0
    // become TRUE and FALSE; error and formula text are taken from the stored value. B1 and the
    // whole of row 3 are absent.
    samples::write_xlsx(path, "Datos",
                        R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="C1"><v>42</v></c><c r="D1"><v>0.5</v></c></row>)"
                        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>inline</t></is></c><c r="B2" t="b"><v>1</v></c>)"
                        R"(<c r="C2" t="b"><v>0</v></c><c r="D2" t="e"><v>#DIV/0!</v></c></row>)"
                        R"(<row r="4"><c r="A4" t="str"><f>A1&amp;"!"</f><v>bee!</v></c><c r="B4"><f>1/0</f></c>)"
                        R"(<c r="C4"><v>1E-3</v></c><c r="D4"><v>-7</v></c><c r="E4" s="3"/></row>)",
                        {"ay", "bee"});
    const auto sheet = read_active_sheet(path, 20, 10);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title, "Datos");
    // Up to the last row and column holding a value; a formula without a
    // stored result and a styled empty cell hold none.
    EXPECT_EQ(sheet->rows, (Rows{{"bee", "", "42", "0.5"},
                                 {"inline", "TRUE", "FALSE", "#DIV/0!"},
                                 {"", "", "", ""},
                                 {"bee!", "", "0.001", "-7"}}));

    // With two rows and three columns allowed, the first row loses D1 and the later rows are not
    // returned at all.
    const auto window = read_active_sheet(path, 2, 3);
    EXPECT_EQ(window->rows, (Rows{{"bee", "", "42"}, {"inline", "TRUE", "FALSE"}}));
}

// Numbers show as their cell's format shows them: a built-in date, a
// custom percentage; a cell without a style keeps the stored number.
TEST(XlsxReader, NumbersInTheirCellFormat)
{
    TempDir dir;
    const auto path = dir.path() / "formats.xlsx";
    // A cell's s attribute is a position in cellXfs, not a format id. s="1" leads to format 14, a
    // built-in date; s="2" to 164, the custom code declared in numFmts; s="3" to the built-in 4.
    // s="9" points past the four entries, and the cell then shows its stored number.
    samples::write_xlsx(path, "Hoja",
                        R"(<row r="1"><c r="A1" s="1"><v>45352</v></c><c r="B1" s="2"><v>0.25</v></c>)"
                        R"(<c r="C1" s="3"><v>1234567.891</v></c><c r="D1"><v>45352</v></c><c r="E1" s="9"><v>7</v></c></row>)",
                        {},
                        R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="0.0%"/></numFmts>)"
                        R"(<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/>)"
                        R"(<xf numFmtId="4"/></cellXfs>)");
    const auto sheet = read_active_sheet(path, 20, 10);
    ASSERT_TRUE(sheet);
    // A1 and D1 store the same 45352; only the style makes the first one a date.
    EXPECT_EQ(sheet->rows, (Rows{{"2024-03-01", "25.0%", "1,234,567.89", "45352", "7"}}));
}

// Only the rows drawn are read: what comes after them (here, text that is
// not even XML) and the shared strings past the last one used cost nothing.
TEST(XlsxReader, ReadingStopsAfterTheRowsWanted)
{
    TempDir dir;
    const auto path = dir.path() / "huge.xlsx";
    std::string rows;
    // Odd rows refer to shared string 1 and even rows to 0, so the text of a row tells which row
    // was read.
    for (int r = 1; r <= 25; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
                std::to_string(r % 2) + "</v></c></row>";
    }
    // The broken markup starts at row 26, beyond the limit of 20, so a reader that parsed the
    // whole sheet would fail here. The extra shared string entry below is broken in the same way,
    // after the two entries the cells use.
    rows += "<row r=\"26\"><c <<< a million more rows";
    samples::write_xlsx(path, "Big", rows, {"even", "odd"}, {}, "<si><t>never <<< read");
    const auto sheet = read_active_sheet(path, 20, 10);
    ASSERT_TRUE(sheet);
    // Checked with ASSERT because rows 0 and 19 are indexed next.
    ASSERT_EQ(sheet->rows.size(), 20u);
    EXPECT_EQ(sheet->rows[0], (std::vector<std::string>{"odd"}));
    EXPECT_EQ(sheet->rows[19], (std::vector<std::string>{"even"}));
}

// A grid of 20 rows of 10 cells, each `cell` with its reference.
std::string grid(const std::function<std::string(const std::string&)>& cell)
{
    std::string rows;
    for (int r = 1; r <= 20; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        // Adding a char to a std::string puts it in front, so 'A' and 7 give "A7"; the column
        // letter is not added as a number.
        for (char c = 'A'; c <= 'J'; ++c) rows += cell(c + std::to_string(r));
        rows += "</row>";
    }
    return rows;
}

// One 4 MB string or format code behind every cell costs no more than a
// few hundred characters per cell: a cell holds at most XLSX_CELL_CHARS
// and a code longer than any real one is no format.
TEST(XlsxReader, CostlyCellsAreBounded)
{
    TempDir dir;
    // 4u << 20 is 4,194,304 characters. Copied in full into each of the 200 cells, that would be
    // about 800 MB of text.
    const std::string huge(4u << 20, 'y');
    const auto format = dir.path() / "format.xlsx";
    // s="1" selects the format whose code is a 0 followed by the huge string. As that is too long
    // to be a format, the cells must show the plain 1.5.
    samples::write_xlsx(format, "F", grid([](const std::string& ref) { return "<c r=\"" + ref + "\" s=\"1\"><v>1.5</v></c>"; }),
                        {},
                        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0" + huge +
                            "\"/></numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs>");
    const auto shared = dir.path() / "shared.xlsx";
    samples::write_xlsx(shared, "S", grid([](const std::string& ref) { return "<c r=\"" + ref + "\" t=\"s\"><v>0</v></c>"; }),
                        {huge});
    // The ellipsis counts towards the limit: XLSX_CELL_CHARS - 1 letters and one ellipsis make
    // exactly XLSX_CELL_CHARS characters.
    const std::string cut = std::string(XLSX_CELL_CHARS - 1, 'y') + "\u2026";
    for (const auto& [path, shown] : {std::pair{format, std::string("1.5")}, std::pair{shared, cut}}) {
        const auto start = std::chrono::steady_clock::now();
        const auto sheet = read_active_sheet(path, 20, 10);
        // The bound is wide enough for a slow machine and still catches work that grows with the
        // text size times the number of cells.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->rows, Rows(20, std::vector<std::string>(10, shown))) << path;
    }
}

// Texts are cut at whole characters, whatever their encoding takes.
TEST(XlsxReader, LongTextsKeepWholeCharacters)
{
    TempDir dir;
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    // In UTF-8 the accented letter takes two bytes and the face takes four, so counting bytes or
    // cutting at a byte offset would show up in the results.
    const std::string e = "\xC3\xA9", face = "\xF0\x9F\x98\x80";
    // A text of exactly XLSX_CELL_CHARS characters is kept whole, although it takes more bytes
    // than that. One character more drops two letters and adds the ellipsis. The last case fits
    // exactly too; its leading "a" shifts the four-byte characters so that they no longer start at
    // multiples of four.
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {repeat(e, XLSX_CELL_CHARS), repeat(e, XLSX_CELL_CHARS)},
        {repeat(e, XLSX_CELL_CHARS + 1), repeat(e, XLSX_CELL_CHARS - 1) + "\u2026"},
        {repeat(face, 5000), repeat(face, XLSX_CELL_CHARS - 1) + "\u2026"},
        {"a" + repeat(face, XLSX_CELL_CHARS - 1), "a" + repeat(face, XLSX_CELL_CHARS - 1)},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "text.xlsx";
        // The same text as a shared string, an inline string and a formula's text.
        samples::write_xlsx(path, "T",
                            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>" + c.text +
                                "</t></is></c><c r=\"C1\" t=\"str\"><v>" + c.text + "</v></c></row>",
                            {c.text});
        const auto sheet = read_active_sheet(path, 20, 10);
        ASSERT_TRUE(sheet);
        // The three ways of storing a text must be cut at the same point, so one expected value
        // serves all three cells.
        EXPECT_EQ(sheet->rows, (Rows{{c.kept, c.kept, c.kept}})) << c.text.size();
    }
}

// Work nobody waits for stops at its next step.
TEST(XlsxReader, CancelledWorkStops)
{
    TempDir dir;
    const auto path = dir.path() / "a.xlsx";
    samples::write_xlsx(path, "A", R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    CancelFlag flag;
    // read_active_sheet() takes no flag as an argument; the scope is how the reader comes to see
    // this one. The flag is declared first so that it outlives the scope.
    const CancelScope scope(flag);
    // Reading with the flag still clear shows that the later exception comes from the cancellation
    // and not from the file.
    EXPECT_TRUE(read_active_sheet(path, 20, 10));
    flag.cancel();
    EXPECT_THROW(read_active_sheet(path, 20, 10), Cancelled);
}

TEST(XlsxReader, EmptySheetAndWorkbookWithoutSheets)
{
    TempDir dir;
    const auto empty = dir.path() / "empty.xlsx";
    // A sheet without rows is still a sheet: the result has its title and an empty grid. A
    // workbook with no sheets, further down, gives no result at all.
    samples::write_xlsx(empty, "Hoja vacía", "");
    const auto sheet = read_active_sheet(empty, 20, 10);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title, "Hoja vacía");
    EXPECT_TRUE(sheet->rows.empty());

    const auto none = dir.path() / "none.xlsx";
    samples::write_xlsx_without_sheets(none);
    EXPECT_FALSE(read_active_sheet(none, 20, 10));
}

TEST(XlsxReader, TheActiveTabChoosesTheSheet)
{
    TempDir dir;
    const auto path = dir.path() / "tabs.xlsx";
    const char* ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The main part is named xl/book.xml, so it has to be found through the package relationships.
    // activeTab counts from zero, so 1 means the second sheet; its r:id "b" leads through the
    // workbook's own relationships to two.xml, which is relative to xl.
    samples::write_zip_parts(
        path, {{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                               "<Relationship Id=\"r\" Type=\"" + rel + "officeDocument\" Target=\"xl/book.xml\"/></Relationships>"},
               {"xl/book.xml", std::string("<workbook ") + ns +
                                   "><bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
                                   "<sheet name=\"First\" r:id=\"a\"/><sheet name=\"Second\" r:id=\"b\"/></sheets></workbook>"},
               {"xl/_rels/book.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                          "<Relationship Id=\"a\" Type=\"" + rel + "worksheet\" Target=\"one.xml\"/>"
                                          "<Relationship Id=\"b\" Type=\"" + rel + "worksheet\" Target=\"two.xml\"/></Relationships>"},
               {"xl/one.xml", std::string("<worksheet ") + ns + "><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
               {"xl/two.xml", std::string("<worksheet ") + ns + "><sheetData><row><c/><c><v>2</v></c></row></sheetData></worksheet>"}});
    const auto sheet = read_active_sheet(path, 20, 10);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title, "Second");
    EXPECT_EQ(sheet->rows, (Rows{{"", "2"}}));  // cells without references count from the left
}

// rel_id has to match an Id in the slide's relationships for the picture's bytes to be found. Only
// the position varies; the size is the same for every picture.
std::string picture_shape(int id, const std::string& rel_id, std::int64_t x, std::int64_t y)
{
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Picture\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
           "<p:blipFill><a:blip r:embed=\"" + rel_id + "\"/></p:blipFill><p:spPr><a:xfrm><a:off x=\"" +
           std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"914400\" cy=\"685800\"/></a:xfrm></p:spPr></p:pic>";
}

TEST(PptxReader, FirstSlideShapesInDrawingOrder)
{
    TempDir dir;
    const auto path = dir.path() / "a.pptx";
    samples::PptxFixture fixture;
    // The first slide has four shapes at its top level, counting the group as one. The second
    // slide is there to raise the slide count to two and to show that its text stays out of the
    // result.
    fixture.slide_trees = {
        samples::pptx_text_shape(2, "Title text", 100, 200, 3000, 4000, "title") + picture_shape(3, "rIdPic", 10, 20) +
            samples::pptx_text_shape(4, "one\ntwo", 5, 6, 7, 8, "", 4000) +
            "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"5\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
            samples::pptx_text_shape(6, "inside a group", 0, 0, 1, 1) + "</p:grpSp>",
        samples::pptx_text_shape(2, "second slide", 0, 0, 1, 1)};
    fixture.background = R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="FFEE00"/></a:solidFill></p:bgPr></p:bg>)";
    fixture.media = {{"ppt/media/red.png", samples::solid_png({8, 6}, Qt::red).toStdString()}};
    fixture.slide_rels = "<Relationship Id=\"rIdPic\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/image\" Target=\"../media/red.png\"/>";
    samples::write_pptx(path, fixture);

    const PptxPresentation presentation = read_pptx(path);
    EXPECT_EQ(presentation.slide_width, 12192000);
    EXPECT_EQ(presentation.slide_height, 6858000);
    EXPECT_EQ(presentation.slide_count, 2);
    ASSERT_TRUE(presentation.first_slide);
    const PptxSlide& slide = *presentation.first_slide;
    EXPECT_EQ(slide.background_rgb, (std::array<std::uint8_t, 3>{0xFF, 0xEE, 0x00}));
    ASSERT_EQ(slide.shapes.size(), 4u);  // the group is one shape; its members are not on the slide itself

    const PptxShape& title = slide.shapes[0];
    EXPECT_TRUE(title.is_placeholder);
    // The file's "title" is reported in upper case.
    EXPECT_EQ(title.placeholder_type, "TITLE");
    EXPECT_EQ(title.left, 100);
    EXPECT_EQ(title.top, 200);
    EXPECT_EQ(title.width, 3000);
    EXPECT_EQ(title.height, 4000);
    EXPECT_EQ(title.text(), "Title text");

    const PptxShape& picture = slide.shapes[1];
    EXPECT_TRUE(picture.is_picture);
    EXPECT_FALSE(picture.has_text_frame);
    // The picture shape leads to its bytes through rIdPic in the slide's relationships, and they
    // come back exactly as stored, still encoded as PNG.
    EXPECT_EQ(presentation.image_bytes(picture), samples::solid_png({8, 6}, Qt::red).toStdString());

    const PptxShape& body = slide.shapes[2];
    EXPECT_FALSE(body.is_placeholder);
    EXPECT_EQ(body.text(), "one\ntwo");
    ASSERT_EQ(body.paragraphs.size(), 2u);
    // Run sizes are stored in hundredths of a point, so 4000 becomes 40.0. The size belongs to the
    // run, which is why the paragraph's default stays unset.
    EXPECT_EQ(body.paragraphs[0].run_sizes, std::vector<std::optional<double>>{40.0});
    EXPECT_FALSE(body.paragraphs[0].default_size);

    EXPECT_FALSE(slide.shapes[3].has_text_frame);
}

TEST(PptxReader, BackgroundOnlyAsExplicitRgb)
{
    TempDir dir;
    // A colour counts only as six hex digits in a solid fill inside bgPr. A theme colour, a colour
    // inside bgRef and the invalid "zz" all give no background instead of a guess. Upper and lower
    // case digits mix freely: 0a0B0c is 10, 11, 12.
    const struct {
        std::string background;
        std::optional<std::array<std::uint8_t, 3>> rgb;
    } cases[] = {
        {"", std::nullopt},
        {R"(<p:bg><p:bgPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill></p:bgPr></p:bg>)", std::nullopt},
        {R"(<p:bg><p:bgRef idx="1001"><a:srgbClr val="102030"/></p:bgRef></p:bg>)", std::nullopt},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="zz"/></a:solidFill></p:bgPr></p:bg>)", std::nullopt},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="0a0B0c"/></a:solidFill></p:bgPr></p:bg>)",
         std::array<std::uint8_t, 3>{10, 11, 12}},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "bg.pptx";
        samples::PptxFixture fixture;
        fixture.slide_trees = {""};
        fixture.background = c.background;
        samples::write_pptx(path, fixture);
        EXPECT_EQ(read_pptx(path).first_slide->background_rgb, c.rgb) << c.background;
    }
}

// PowerPoint leaves a placeholder's position to its layout, and the layout's
// to its master; the reader follows both steps.
TEST(PptxReader, PlaceholdersInheritTheirPosition)
{
    TempDir dir;
    const auto path = dir.path() / "inherit.pptx";
    const std::string ns = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // An empty xfrm leaves the shape without a position of its own, which is what sends the reader
    // to the next level.
    const auto placeholder = [](const std::string& ph, const std::string& xfrm) {
        return "<p:sp><p:nvSpPr><p:cNvPr id=\"9\" name=\"p\"/><p:cNvSpPr/><p:nvPr>" + ph +
               "</p:nvPr></p:nvSpPr><p:spPr>" + xfrm + "</p:spPr><p:txBody><a:p><a:r><a:t>t</a:t></a:r></a:p></p:txBody></p:sp>";
    };
    const auto tree = [&](const char* root, const std::string& shapes) {
        return std::string("<p:") + root + " " + ns + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:" + root + ">";
    };
    const std::string xfrm = R"(<a:xfrm><a:off x="11" y="22"/><a:ext cx="33" cy="44"/></a:xfrm>)";
    samples::PptxFixture fixture;
    // The first placeholder finds its counterpart in the layout by type. The second has only
    // idx="1"; its counterpart there has no position either, so the search goes on to the master.
    fixture.slide_trees = {placeholder(R"(<p:ph type="ctrTitle"/>)", "") + placeholder(R"(<p:ph idx="1"/>)", "")};
    fixture.slide_rels = "<Relationship Id=\"rL\" Type=\"" + rel + "slideLayout\" Target=\"../slideLayouts/slideLayout1.xml\"/>";
    fixture.media = {
        {"ppt/slideLayouts/slideLayout1.xml",
         tree("sldLayout", placeholder(R"(<p:ph type="ctrTitle"/>)", xfrm) + placeholder(R"(<p:ph type="body" idx="1"/>)", ""))},
        {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rM\" "
         "Type=\"" + rel + "slideMaster\" Target=\"../slideMasters/slideMaster1.xml\"/></Relationships>"},
        {"ppt/slideMasters/slideMaster1.xml",
         tree("sldMaster", placeholder(R"(<p:ph type="body" idx="1"/>)",
                                       R"(<a:xfrm><a:off x="1" y="2"/><a:ext cx="3" cy="4"/></a:xfrm>)"))},
    };
    samples::write_pptx(path, fixture);

    // The slide is copied out because the presentation is a temporary that ends with this
    // statement; a reference into it would dangle.
    const PptxSlide slide = *read_pptx(path).first_slide;
    ASSERT_EQ(slide.shapes.size(), 2u);
    EXPECT_EQ(slide.shapes[0].placeholder_type, "CENTER_TITLE");
    EXPECT_EQ(std::make_tuple(slide.shapes[0].left, slide.shapes[0].top, slide.shapes[0].width, slide.shapes[0].height),
              std::make_tuple(11, 22, 33, 44));
    // A placeholder without a type is reported as OBJECT, even though the layout and master
    // entries that supply its position say "body".
    EXPECT_EQ(slide.shapes[1].placeholder_type, "OBJECT");
    EXPECT_EQ(std::make_tuple(slide.shapes[1].left, slide.shapes[1].top, slide.shapes[1].width, slide.shapes[1].height),
              std::make_tuple(1, 2, 3, 4));
}

TEST(PptxReader, PresentationWithoutSlides)
{
    TempDir dir;
    const auto path = dir.path() / "none.pptx";
    samples::PptxFixture fixture;
    fixture.width = 9144000;
    fixture.height = 6858000;
    samples::write_pptx(path, fixture);
    // No slide trees were set, so the deck has no slides. Its page size must still be read,
    // because it belongs to the presentation and not to a slide.
    const PptxPresentation presentation = read_pptx(path);
    EXPECT_EQ(presentation.slide_count, 0);
    EXPECT_FALSE(presentation.first_slide);
    EXPECT_EQ(presentation.slide_height, 6858000);
}

// Every reader fails with OfficeReadError, whatever is wrong with the file.
TEST(OfficeReaders, BrokenAndHostilePackagesFail)
{
    TempDir dir;
    const std::string not_xml = "this is < not xml &";
    // The content is made by a function that runs when its turn comes. Two of them write the same
    // tmp.zip, which works because each reads the bytes back before the next one starts.
    const struct {
        std::string label;
        std::function<std::string()> bytes;  // the file's content
    } packages[] = {
        {"not a zip", [] { return std::string("PK\3\4 definitely broken"); }},
        {"part is not xml",
         [&] {
             const auto p = dir.path() / "tmp.zip";
             // All three main parts are broken at once, so the same bytes serve the document,
             // workbook and presentation readers.
             samples::write_zip_parts(p, {{"word/document.xml", not_xml},
                                          {"xl/workbook.xml", not_xml},
                                          {"ppt/presentation.xml", not_xml}});
             std::ifstream in(p, std::ios::binary);
             return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
         }},
        {"main part missing",
         [&] {
             const auto p = dir.path() / "tmp.zip";
             samples::write_zip_parts(p, {{"readme.txt", "hello"}});
             std::ifstream in(p, std::ios::binary);
             return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
         }},
        {"declared 3.75 GB", [] { return samples::zip_with_declared_size("word/document.xml", "<a/>", 0xF0000000); }},
        {"expands past the cap", [] { return samples::zip_bomb("word/document.xml", 80u << 20, 2000); }},
    };
    for (const auto& package : packages) {
        // The declared size 0xF0000000 is 4,026,531,840 bytes, or 3.75 GB, for a part that really
        // holds four characters. The other oversized package really does expand, to 80 MB.
        const std::string bytes = package.bytes();
        const auto docx = dir.write("x.docx", bytes);
        EXPECT_THROW(read_docx(docx), OfficeReadError) << package.label;
        // The caps live in the one package reader that all three use.
        if (package.label == "declared 3.75 GB" || package.label == "expands past the cap") continue;
        EXPECT_THROW(read_active_sheet(dir.write("x.xlsx", bytes), 20, 10), OfficeReadError) << package.label;
        EXPECT_THROW(read_pptx(dir.write("x.pptx", bytes)), OfficeReadError) << package.label;
    }
}

}  // namespace
}  // namespace tarnfold::office

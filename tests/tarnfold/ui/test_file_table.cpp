// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/file_table.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/widget_app.h"
#include "tarnfold/i18n.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"

namespace tarnfold {
namespace {

// Drives the file table through real mouse and key events on its inner tree, then compares rows,
// headings, ticks and row images with what a user should see. Items are made up in memory from
// names under a fixed folder. The fixture builds a fresh, visible table in English for each test
// and passes it two callbacks, which note the previews asked for and count the reported tick
// changes. Most tests fill the table, act on it through the fixture's helpers, and read the result
// from the tree and from those records.
const auto* const app_environment = testing::install_widget_app();

// The values double as section numbers in the tree and its header. Loops run from NAME to DATE, so
// the numbers must stay consecutive and in the order of the columns.
enum Column { NAME = 0, TYPE = 1, SIZE = 2, DATE = 3 };

// The extension, kind and type label come from the application's own functions, so a test item
// agrees with itself. The label is worked out when the item is made, which means under the locale
// set at that time.
FileItem make_item(const std::string& name, std::int64_t size = 100, double modified_at = 1.7e9,
                   const std::string& folder = "/data")
{
    FileItem item;
    item.path = std::filesystem::path(folder) / name;
    item.name = name;
    item.size = size;
    item.modified_at = modified_at;
    item.extension = file_extension(item.path);
    item.kind = classify_extension(item.extension);
    item.type_label = type_label_for(item.extension);
    return item;
}

// Keeps the order of the items, so comparing the result checks the order as well as the
// membership.
QStringList names_of(const std::vector<FileItem>& items)
{
    QStringList names;
    for (const FileItem& item : items) names << QString::fromStdString(item.name);
    return names;
}

class FileTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        get_i18n().set_locale("en");
        make_table();
    }

    void make_table()
    {
        // Both callbacks write to members of the fixture, so the table must not outlive them.
        table_ = std::make_unique<FileTable>(
            nullptr, icons_,
            [this](const FileItem& item) { previews_ << QString::fromStdString(item.name); },
            [this] { ++selection_changes_; }, font_family());
        table_->resize(900, 400);
        table_->show();
        // Section sizes and cell positions are read from the shown widget, so a test may start
        // only once the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table_.get()));
    }

    void TearDown() override
    {
        // Released here and not left to the destructor: previews_ is declared after table_, so it
        // would be destroyed first, while the table's callback still refers to it.
        table_.reset();
        get_i18n().set_locale("en");
    }

    QTreeWidget* tree() const { return table_->findChild<QTreeWidget*>("fileTree"); }
    QLabel* placeholder() const { return table_->findChild<QLabel*>("tablePlaceholder"); }
    QString heading(int column) const { return tree()->headerItem()->text(column); }
    // topLevelItem returns null for a row that does not exist and this does not check, so the row
    // must be in range.
    QString cell(int row, int column) const { return tree()->topLevelItem(row)->text(column); }

    QStringList displayed_names() const
    {
        QStringList names;
        for (int row = 0; row < tree()->topLevelItemCount(); ++row) names << cell(row, NAME);
        return names;
    }

    // A click `dx` pixels right of the left edge of a row's name cell.
    void click_row(int row, int dx)
    {
        // The rectangle is in viewport coordinates, and the viewport is also the widget that
        // receives mouse events in an item view. Sending the click to the tree itself would miss
        // the row.
        const QRect cell = tree()->visualRect(tree()->model()->index(row, NAME));
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + dx, cell.center().y()));
    }

    void click_heading(int column)
    {
        QHeaderView* header = tree()->header();
        // Aims at the middle of the section, because a press close to its edge would grab the
        // resize handle instead of sorting.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    QImage row_image(int row) const
    {
        const QIcon icon = tree()->topLevelItem(row)->icon(0);
        // Images of different formats never compare equal, so this and expected_image both convert
        // to FORMAT and only the pixels decide.
        return icon.pixmap(QSize(66, 26)).toImage().convertToFormat(FORMAT);
    }

    QImage expected_image(FileKind kind, bool checked)
    {
        return icons_.row_photo(kind, checked).convertToFormat(FORMAT);
    }

    static constexpr QImage::Format FORMAT = QImage::Format_ARGB32_Premultiplied;

    FileIconService icons_;
    std::unique_ptr<FileTable> table_;
    QStringList previews_;
    int selection_changes_ = 0;
};

TEST_F(FileTableTest, ClickNearTheNameCellsLeftEdgeTogglesTheTick)
{
    struct Case {
        int dx;
        bool ticks;
    };
    // 42 and 43 sit on either side of the limit: the tick area reaches 42 pixels from the left
    // edge, and one pixel further only focuses the row.
    const Case cases[] = {{2, true}, {20, true}, {42, true}, {43, false}, {200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        // Filling the table again drops the tick and the focus of the previous pass. Without it
        // the click at 20 would untick what the click at 2 had ticked, and no new preview would be
        // asked for.
        table_->set_items({make_item("a.pdf"), make_item("b.txt")});
        previews_.clear();
        // Filling the table is itself reported as a selection change, so the counter is reset
        // after it.
        selection_changes_ = 0;

        click_row(0, c.dx);
        const QStringList ticked = c.ticks ? QStringList{"a.pdf"} : QStringList{};
        EXPECT_EQ(names_of(table_->selected_items()), ticked);
        EXPECT_EQ(selection_changes_, c.ticks ? 1 : 0);
        // Ticking or not, the press also focuses the row and asks for its preview.
        ASSERT_TRUE(table_->focused_item());
        EXPECT_EQ(table_->focused_item()->name, "a.pdf");
        EXPECT_EQ(previews_, QStringList{"a.pdf"});
        EXPECT_EQ(row_image(0), expected_image(FileKind::Pdf, c.ticks));
    }
}

TEST_F(FileTableTest, ClickingTheBoxAgainUnticksAndKeepsTheFocus)
{
    table_->set_items({make_item("a.pdf"), make_item("b.txt")});
    click_row(1, 10);
    ASSERT_EQ(names_of(table_->selected_items()), QStringList{"b.txt"});
    // The second press at the same spot reverses the tick, while the row remains the current one.
    click_row(1, 10);
    EXPECT_TRUE(table_->selected_items().empty());
    EXPECT_EQ(table_->focused_item()->name, "b.txt");
    // The second click did not change the focus, so no second preview.
    EXPECT_EQ(previews_, QStringList{"b.txt"});
    EXPECT_EQ(row_image(1), expected_image(FileKind::Other, false));
}

TEST_F(FileTableTest, RowsShowTheColumnsAndTheFirstOrderIsByName)
{
    // The items are given in the wrong order to show that the table sorts them. 2048 bytes are
    // shown as 2.0 KB, and a modification time of zero is shown as a dash instead of a date.
    table_->set_items({make_item("b.docx", 2048, 0.0), make_item("A.pdf", 5)});
    EXPECT_EQ(displayed_names(), (QStringList{"A.pdf", "b.docx"}));
    EXPECT_EQ(cell(1, TYPE), "Word document");
    EXPECT_EQ(cell(1, SIZE), "2.0 KB");
    EXPECT_EQ(cell(1, DATE), "—");
    EXPECT_EQ(cell(0, DATE), QString::fromStdString(format_modified(1.7e9)));
    EXPECT_EQ(heading(NAME), "Name ▲");
    EXPECT_EQ(heading(SIZE), "Size");
    const auto alignment = [&](int column) {
        // The alignment value also carries vertical flags, so the mask keeps only the horizontal
        // part for the comparison.
        return tree()->topLevelItem(0)->textAlignment(column) & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(alignment(SIZE), Qt::AlignRight);
    EXPECT_EQ(alignment(DATE), Qt::AlignLeft);
    EXPECT_EQ(tree()->headerItem()->textAlignment(SIZE) & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
}

TEST_F(FileTableTest, SortingAnEmptyTableChangesNothing)
{
    // With no rows a click on a heading must not move the arrow. This is checked both before any
    // folder is set and after an empty one.
    const QStringList before{heading(NAME), heading(SIZE)};
    click_heading(SIZE);
    EXPECT_EQ((QStringList{heading(NAME), heading(SIZE)}), before);

    table_->set_items({});
    click_heading(SIZE);
    click_heading(NAME);
    EXPECT_EQ((QStringList{heading(NAME), heading(SIZE)}), before);
}

TEST_F(FileTableTest, SortingKeepsTicksAndReselectsTheFocusedRow)
{
    // The sizes run against the names, so sorting by size, smallest first, turns the rows round:
    // 10, 20, 30 gives c, b, a.
    table_->set_items({make_item("a.pdf", 30), make_item("b.pdf", 20), make_item("c.pdf", 10)});
    click_row(0, 10);  // ticks and focuses a.pdf
    click_row(1, 300); // focuses b.pdf only
    ASSERT_EQ(previews_, (QStringList{"a.pdf", "b.pdf"}));

    click_heading(SIZE);
    EXPECT_EQ(displayed_names(), (QStringList{"c.pdf", "b.pdf", "a.pdf"}));
    EXPECT_EQ(names_of(table_->selected_items()), QStringList{"a.pdf"});
    // The row image is checked too, since the tick has to move with a.pdf from row 0 to row 2.
    EXPECT_EQ(row_image(2), expected_image(FileKind::Pdf, true));
    ASSERT_TRUE(table_->focused_item());
    EXPECT_EQ(table_->focused_item()->name, "b.pdf");
    // Selected again, so its preview is asked for again.
    EXPECT_EQ(previews_, (QStringList{"a.pdf", "b.pdf", "b.pdf"}));
}

// A sort moves the rows the table has: none is removed or made again, so a
// folder of 100,000 files sorts without a pause (pollenwick-table-timing).
TEST_F(FileTableTest, SortingMovesTheRowsInsteadOfRebuildingThem)
{
    get_i18n().set_locale("pt");
    table_->resize(480, 400);  // no room for the whole type label
    table_->set_items({make_item("a.xlsx", 30), make_item("b.pdf", 20), make_item("c.txt", 10)});
    QTreeWidgetItem* book = tree()->topLevelItem(0);
    ASSERT_EQ(book->text(NAME), "a.xlsx");
    // Without a tooltip to begin with, the later check that it survives the sorting would prove
    // nothing.
    ASSERT_FALSE(book->toolTip(TYPE).isEmpty()) << "a cut type label";
    click_row(0, 10);
    int rebuilt = 0;
    QAbstractItemModel* model = tree()->model();
    const auto count = [&] { ++rebuilt; };
    // Connected after the table is filled, so the rows inserted by set_items are not counted.
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, table_.get(), count);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, table_.get(), count);
    QObject::connect(model, &QAbstractItemModel::modelReset, table_.get(), count);

    // A repeated click reverses the order, so this ends with names descending. The three dates are
    // equal, which also takes the sort through a column where nothing differs.
    for (int column : {SIZE, SIZE, DATE, TYPE, NAME, NAME}) click_heading(column);
    EXPECT_EQ(rebuilt, 0);
    EXPECT_EQ(displayed_names(), (QStringList{"c.txt", "b.pdf", "a.xlsx"}));
    // Compares the item's address, which a table that rebuilt its rows could not be relied on to
    // keep.
    EXPECT_EQ(tree()->topLevelItem(2), book) << "the same row, moved";
    EXPECT_EQ(book->toolTip(NAME), book->text(TYPE));
    EXPECT_EQ(row_image(2), expected_image(FileKind::Xlsx, true));
    EXPECT_EQ(table_->focused_item()->name, "a.xlsx");
}

TEST_F(FileTableTest, LanguageChangeKeepsTicksAndTheFocusedRowWithoutAskingAgain)
{
    table_->set_items({make_item("a.docx"), make_item("b.zip")});
    click_row(1, 10);
    ASSERT_TRUE(table_->focused_item());
    previews_.clear();

    get_i18n().set_locale("es");
    table_->refresh_texts();
    EXPECT_EQ(heading(NAME), "Nombre ▲");
    EXPECT_EQ(heading(TYPE), "Tipo");
    // The item was made in English, so the table has to work the type label out again for the new
    // language instead of showing the one stored in the item.
    EXPECT_EQ(cell(0, TYPE), "Documento de Word");
    EXPECT_EQ(names_of(table_->selected_items()), QStringList{"b.zip"});
    EXPECT_EQ(row_image(1), expected_image(FileKind::Zip, true));
    ASSERT_TRUE(table_->focused_item());
    EXPECT_EQ(table_->focused_item()->name, "b.zip") << "the row stays marked";
    // Restoring the current row during the refresh must not count as a new focus, unlike a sort,
    // which does ask for the preview again.
    EXPECT_TRUE(previews_.isEmpty()) << "its preview is already shown";
}

TEST_F(FileTableTest, NewFolderKeepsTheSortAndDropsTicks)
{
    table_->set_items({make_item("a.txt", 1, 100), make_item("b.txt", 1, 200)});
    click_heading(DATE);
    // The first click sorts by date with the oldest first and the second one reverses it.
    click_heading(DATE);
    table_->select_all();

    table_->set_items({make_item("x.txt", 1, 100), make_item("y.txt", 1, 300),
                       make_item("z.txt", 1, 200)});
    // The reversed date order applies to the new rows as well: 300, 200, 100 gives y, z, x.
    EXPECT_EQ(displayed_names(), (QStringList{"y.txt", "z.txt", "x.txt"}));
    EXPECT_EQ(heading(DATE), "Modified ▼");
    EXPECT_EQ(heading(NAME), "Name");
    EXPECT_TRUE(table_->selected_items().empty());
}

TEST_F(FileTableTest, PlaceholderFollowsTheState)
{
    QLabel* label = placeholder();
    // The state is a C string, so its characters are compared and not its address.
    EXPECT_STREQ(table_->placeholder_state(), "folder");
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "Choose a folder to see its files.");

    // The placeholder has to follow a language change even though no folder has been chosen yet.
    get_i18n().set_locale("es");
    table_->refresh_texts();
    EXPECT_EQ(label->text(), "Elige una carpeta para ver sus archivos.");
    get_i18n().set_locale("en");
    table_->refresh_texts();

    table_->set_items({});
    EXPECT_STREQ(table_->placeholder_state(), "empty");
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "This folder has no files to show.");
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    // Centred over the table.
    const QPoint offset = label->geometry().center() - tree()->geometry().center();
    // Centres are rounded to whole pixels, so an odd difference in size may shift them by one in
    // each direction.
    EXPECT_LE(offset.manhattanLength(), 2);

    table_->set_items({make_item("a.txt")});
    EXPECT_STREQ(table_->placeholder_state(), "hidden");
    EXPECT_FALSE(label->isVisible());

    table_->set_items({});
    EXPECT_STREQ(table_->placeholder_state(), "empty");
    EXPECT_TRUE(label->isVisible());
}

TEST_F(FileTableTest, EveryTickChangeAndEveryFillingIsReported)
{
    table_->set_items({});
    EXPECT_EQ(selection_changes_, 1);
    // Even with no rows, selecting all and clearing are each reported, so the count rises by one
    // per call whether or not a tick changed.
    table_->select_all();
    EXPECT_EQ(selection_changes_, 2);
    table_->clear_checks();
    EXPECT_EQ(selection_changes_, 3);

    table_->set_items({make_item("c.txt", 1), make_item("a.txt", 3), make_item("b.txt", 2)});
    EXPECT_EQ(selection_changes_, 4);
    table_->select_all();
    EXPECT_EQ(selection_changes_, 5);
    EXPECT_EQ(names_of(table_->selected_items()), (QStringList{"a.txt", "b.txt", "c.txt"}));
    click_heading(SIZE);
    // Sizes are a = 3, b = 2, c = 1. After two clicks the largest comes first, which happens to
    // match the order by name, so a third click is needed to tell the two orders apart.
    click_heading(SIZE);
    // Ticked items come in display order.
    EXPECT_EQ(names_of(table_->selected_items()), (QStringList{"a.txt", "b.txt", "c.txt"}));
    click_heading(SIZE);
    EXPECT_EQ(names_of(table_->selected_items()), (QStringList{"c.txt", "b.txt", "a.txt"}));
    table_->clear_checks();
    // Only one more than before the three clicks on the heading: sorting changes no tick and is
    // not reported.
    EXPECT_EQ(selection_changes_, 6);
    EXPECT_TRUE(table_->selected_items().empty());
    for (int row = 0; row < tree()->topLevelItemCount(); ++row) {
        EXPECT_EQ(row_image(row), expected_image(FileKind::Other, false));
    }
}

TEST_F(FileTableTest, ColumnsKeepTheirWidthsAndMinimums)
{
    QHeaderView* header = tree()->header();
    EXPECT_EQ(header->sectionSize(TYPE), 140);
    EXPECT_EQ(header->sectionSize(SIZE), 90);
    // 140 pixels, or wider where the font's points are larger than pixels, so
    // a whole date fits.
    const int date_width = header->sectionSize(DATE);
    EXPECT_GE(date_width, 140);
    EXPECT_GE(date_width, QFontMetrics(tree()->font()).horizontalAdvance(QStringLiteral("00/00/0000 00:00")));
    // The name column takes the rest of the width.
    EXPECT_EQ(header->sectionSize(NAME), tree()->viewport()->width() - 230 - date_width);

    // No narrower than its minimum, nor than its heading needs.
    header->resizeSection(SIZE, 20);
    EXPECT_GE(header->sectionSize(SIZE), 70);
    // Measured with the arrow, so the heading still fits when the column becomes the sorted one,
    // plus 16 pixels of padding.
    EXPECT_GE(header->sectionSize(SIZE), QFontMetrics(theme_font(font_family(), 12, true)).horizontalAdvance("Size ▼") + 16);
    EXPECT_LE(header->sectionSize(SIZE), 90);
    table_->resize(300, 400);
    // Lets the event loop run once so that a column layout put off by the resize is done before it
    // is measured.
    QTest::qWait(1);
    // At 300 pixels the other columns leave too little room, so the name column stops at its
    // minimum of 220 instead of shrinking further.
    EXPECT_EQ(header->sectionSize(NAME), 220);
    EXPECT_EQ(tree()->iconSize(), QSize(66, 26));
    table_->set_items({make_item("a.txt")});
    EXPECT_EQ(tree()->visualItemRect(tree()->topLevelItem(0)).height(), 40);
}

TEST_F(FileTableTest, HeadingsAreWholeWithTheirArrowInEveryLanguage)
{
    // The headings' own face: bold 12 point, 8 pixels of padding each side.
    const QFontMetrics metrics(theme_font(font_family(), 12, true));
    // One row is enough, but it is needed: in an empty table a click on a heading does nothing and
    // no arrow would change.
    table_->set_items({make_item("a.txt")});
    for (const char* code : {"en", "es", "pt", "fr"}) {
        get_i18n().set_locale(code);
        table_->refresh_texts();
        for (int column = NAME; column <= DATE; ++column) {
            QStringList arrows;
            for (int click = 0; click < 2; ++click) {  // both directions
                click_heading(column);
                SCOPED_TRACE(std::string(code) + " " + heading(column).toStdString());
                // The arrow is a single UTF-16 unit, so the last character is the whole arrow.
                arrows << heading(column).right(1);
                EXPECT_GE(tree()->header()->sectionSize(column), metrics.horizontalAdvance(heading(column)) + 16);
            }
            // The direction of the first click varies. In the first round the table is already
            // sorted by name, so that click gives the downward arrow, while a newly chosen column
            // starts with the upward one. Sorting the pair makes the check independent of this.
            arrows.sort();
            EXPECT_EQ(arrows, (QStringList{"▲", "▼"})) << code << " " << column;
        }
    }
}

TEST_F(FileTableTest, ALongTypeLabelIsCutAndItsRowShowsItWhole)
{
    get_i18n().set_locale("pt");
    table_->set_items({make_item("book.xlsx"), make_item("a.pdf")});
    // Rows are found by name because the table sorts them: a.pdf comes first although it was added
    // second.
    const int book = static_cast<int>(displayed_names().indexOf("book.xlsx"));
    const int pdf = static_cast<int>(displayed_names().indexOf("a.pdf"));
    const QString label = QString::fromStdString(type_label_for(".xlsx"));
    ASSERT_EQ(label, "Pasta de trabalho do Excel");
    const int label_width = QFontMetrics(tree()->font()).horizontalAdvance(label);
    // While the name has room the type is whole and needs no tooltip.
    EXPECT_GE(tree()->header()->sectionSize(TYPE), label_width);
    EXPECT_EQ(tree()->topLevelItem(book)->toolTip(TYPE), "");

    table_->resize(480, 400);
    // The column widths settle as the events of the resize are handled, so they are read only
    // afterwards.
    QApplication::processEvents();
    // Stops the test if the label still fits, since the tooltip checks below depend on its being
    // cut.
    ASSERT_LT(tree()->header()->sectionSize(TYPE), label_width);

    EXPECT_EQ(cell(book, TYPE), label);
    for (int column = NAME; column <= DATE; ++column) {
        // The tooltip is set on each column of the cut row, so it appears wherever the pointer
        // rests. The pdf row's shorter label fits and gets none.
        EXPECT_EQ(tree()->topLevelItem(book)->toolTip(column), label) << column;
        EXPECT_EQ(tree()->topLevelItem(pdf)->toolTip(column), "") << column;
    }
    // Wide again: nothing is cut and no tooltip is needed.
    table_->resize(900, 400);
    QApplication::processEvents();
    EXPECT_EQ(tree()->topLevelItem(book)->toolTip(TYPE), "");
}

TEST_F(FileTableTest, AFileNamedInAnotherEncodingCanBeTicked)
{
    // "café.txt" written in Latin-1: its name shows a replacement character,
    // its row still ticks, and the tick carries the real path.
    const std::filesystem::path latin1 = std::filesystem::path("/data") / std::string("caf\xe9.txt");
    FileItem cafe = make_item("caf\xef\xbf\xbd.txt");
    // Replaces the path that make_item built from the display name. The byte 0xe9 followed by a
    // dot is not valid UTF-8, so the real path cannot be recovered from the text in the row.
    cafe.path = latin1;
    table_->set_items({cafe, make_item("tea.txt")});
    EXPECT_EQ(cell(0, NAME), QString::fromUtf8("caf\xef\xbf\xbd.txt"));
    click_row(0, 10);
    ASSERT_EQ(table_->selected_items().size(), 1u);
    EXPECT_EQ(table_->selected_items()[0].path, latin1);
    EXPECT_EQ(row_image(0), expected_image(FileKind::Other, true));
    ASSERT_TRUE(table_->focused_item());
    EXPECT_EQ(table_->focused_item()->path, latin1);
}

// The keys a file manager answers to: Ctrl+A selects, Space ticks every
// selected row the opposite way of the current one, Enter previews.
TEST_F(FileTableTest, KeysSelectTickAndPreviewRows)
{
    table_->set_items({make_item("a.pdf"), make_item("b.txt"), make_item("c.txt")});
    tree()->setFocus();
    // 300 pixels is well past the tick area, so this click selects the row without ticking it.
    click_row(1, 300);  // b.txt current and previewed, nothing ticked
    previews_.clear();

    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_EQ(names_of(table_->selected_items()), QStringList{"b.txt"});
    // Selecting all rows leaves b.txt as the current one, and its state alone decides what Space
    // does. It is ticked, so the first press unticks the rows, and the next one ticks all three.
    QTest::keyClick(tree(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(previews_.isEmpty()) << "selecting more rows asks for no other preview";
    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_TRUE(table_->selected_items().empty()) << "b.txt was ticked: all follow it to unticked";
    QTest::keyClick(tree(), Qt::Key_Space);
    EXPECT_EQ(names_of(table_->selected_items()), (QStringList{"a.pdf", "b.txt", "c.txt"}));

    // Enter asks for the preview even though the current row has not changed, whereas clicking a
    // row that is already current does not.
    QTest::keyClick(tree(), Qt::Key_Return);
    EXPECT_EQ(previews_, QStringList{"b.txt"});
    QTest::keyClick(tree(), Qt::Key_Down);
    EXPECT_EQ(previews_, (QStringList{"b.txt", "c.txt"})) << "moving previews the new current row";
}

TEST_F(FileTableTest, TheRowMenuTicksOpensTheFolderAndCopiesPaths)
{
    table_->set_items({make_item("a.pdf"), make_item("b.txt"), make_item("c.txt")});
    std::vector<std::filesystem::path> opened;
    // The replacement opener refers to a local vector, so it is removed again before the test
    // ends.
    set_folder_opener([&](const std::filesystem::path& folder) { opened.push_back(folder); });
    click_row(0, 300);
    // Adds the third row to the selection. The centre of its name cell lies far to the right of
    // the tick area, so nothing is ticked yet.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      tree()->visualRect(tree()->model()->index(2, NAME)).center());

    // Right-clicks the last row, and answers its menu with `act`.
    const auto with_menu = [&](const std::function<void(QMenu&)>& act) {
        const QPoint at = tree()->visualRect(tree()->model()->index(2, NAME)).center();
        QContextMenuEvent press(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
        // sendEvent returns once the event is handled, so the menu must be shown without blocking.
        // Otherwise the lookup below would not be reached while it is open.
        QApplication::sendEvent(tree()->viewport(), &press);
        // Takes ownership and deletes the menu when the lambda ends, so the next call cannot find
        // the old one by the same name.
        std::unique_ptr<QMenu> menu(table_->findChild<QMenu*>("rowMenu"));
        ASSERT_NE(menu, nullptr);
        act(*menu);
    };
    const auto action = [](QMenu& menu, const char* name) { return menu.findChild<QAction*>(name); };
    with_menu([&](QMenu& menu) {
        EXPECT_FALSE(action(menu, "untickAction")->isEnabled()) << "nothing selected is ticked";
        action(menu, "tickAction")->trigger();
    });
    // The menu was opened on c.txt but acts on the whole selection, so a.pdf is ticked as well and
    // b.txt is left alone.
    EXPECT_EQ(names_of(table_->selected_items()), (QStringList{"a.pdf", "c.txt"}));
    with_menu([&](QMenu& menu) { action(menu, "copyPathAction")->trigger(); });
    // One path per line, in the order of the rows, without a line break at the end.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/data/a.pdf\n/data/c.txt"));
    with_menu([&](QMenu& menu) { action(menu, "openFolderAction")->trigger(); });
    // Both selected files are in the same folder, which is opened once and not once per file.
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{"/data"});
    set_folder_opener({});
    QApplication::processEvents();
}

}  // namespace
}  // namespace tarnfold

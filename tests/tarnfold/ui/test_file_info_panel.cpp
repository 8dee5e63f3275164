// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/file_info_panel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <string>

#include "support/widget_app.h"
#include "tarnfold/i18n.h"
#include "tarnfold/utils/file_utils.h"

namespace tarnfold {
namespace {

// Tests the card that shows a file's name, type, size, date and location. Initialising this
// constant installs the shared widget application before the tests start. The fixture makes a new
// panel for each test and reads it back through labels whose object names are built from ROWS, so
// whole lists of values or captions can be compared at once. The last two tests lay the card out
// on screen and measure how a long path wraps.
const auto* const app_environment = testing::install_widget_app();

// The order fixes the positions in values(): the language test relies on index 1 being the type.
const char* const ROWS[] = {"name", "type", "size", "date", "path"};

// Records the name of a missing label. EXPECT is used because ASSERT cannot appear in a function
// that returns a value.
QLabel* label(const QWidget& panel, const QString& name)
{
    auto* found = panel.findChild<QLabel*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Size and time come from the caller and not from the disk, so tests can use made-up paths. The
// extension is filled in before kind and type label, which are derived from it.
FileItem make_item(const std::filesystem::path& path, std::int64_t size, double modified_at)
{
    FileItem item;
    item.path = path;
    item.name = path.filename().string();
    item.size = size;
    item.modified_at = modified_at;
    item.extension = file_extension(path);
    item.kind = classify_extension(item.extension);
    item.type_label = type_label_for(item.extension);
    return item;
}

class FileInfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override { get_i18n().set_locale("en"); }
    // GoogleTest builds the fixture, and panel_ with it, before SetUp. After a test that changed
    // the language, this reset is what gives the next panel its English captions.
    void TearDown() override { get_i18n().set_locale("en"); }

    QStringList values() const
    {
        QStringList texts;
        for (const char* row : ROWS) texts << label(panel_, QStringLiteral("infoValue_") + row)->text();
        return texts;
    }

    // Six texts: the heading, then one caption for each row.
    QStringList captions() const
    {
        QStringList texts{label(panel_, "infoHeading")->text()};
        for (const char* row : ROWS) texts << label(panel_, QStringLiteral("infoCaption_") + row)->text();
        return texts;
    }

    FileInfoPanel panel_;
};

TEST_F(FileInfoPanelTest, EmptyCardShowsDashes)
{
    const QStringList dashes(5, QStringLiteral("—"));
    EXPECT_EQ(values(), dashes);
    EXPECT_EQ(captions(),
              (QStringList{"File details", "Name:", "Type:", "Size:", "Modified:", "Location:"}));

    const FileItem item = make_item("/data/report.pdf", 10, 1.7e9);
    panel_.set_item(item);
    // An item is set before each way of emptying the card, null pointer, empty optional and
    // clear(), since dashes prove something only if values were there.
    panel_.set_item(nullptr);
    EXPECT_EQ(values(), dashes);
    EXPECT_FALSE(panel_.item());

    panel_.set_item(&item);
    panel_.set_item(std::optional<FileItem>());
    EXPECT_EQ(values(), dashes);

    panel_.set_item(item);
    panel_.clear();
    EXPECT_EQ(values(), dashes);
}

TEST_F(FileInfoPanelTest, ShowsTheItemsFacts)
{
    struct Case {
        double modified_at;
        QString date;
    };
    const Case cases[] = {
        {1.7e9, QString::fromStdString(format_modified(1.7e9))},
        {0.0, QStringLiteral("—")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modified_at);
        // The extension in capitals must still be recognised, while the name keeps its case. The
        // size is 1536 / 1024 = 1.5 KB.
        panel_.set_item(make_item("/data/sub/Budget.XLSX", 1536, c.modified_at));
        EXPECT_EQ(values(), (QStringList{"Budget.XLSX", "Excel workbook", "1.5 KB", c.date,
                                         QDir::toNativeSeparators("/data/sub/Budget.XLSX")}));
    }
}

TEST_F(FileInfoPanelTest, LanguageChangeRelabelsButKeepsTheValues)
{
    // With time 0 the date is a dash, which leaves the type as the one value expected to change
    // with the language.
    panel_.set_item(make_item("/data/deck.pptx", 2048, 0.0));
    const QStringList before = values();

    get_i18n().set_locale("es");
    panel_.refresh_texts();
    EXPECT_EQ(captions(), (QStringList{"Detalles del archivo", "Nombre:", "Tipo:", "Tamaño:",
                                       "Modificado:", "Ubicación:"}));
    QStringList expected = before;
    expected[1] = "Presentación de PowerPoint";  // the type row
    EXPECT_EQ(values(), expected);

    // Without an item only the captions change.
    panel_.clear();
    get_i18n().set_locale("en");
    panel_.refresh_texts();
    EXPECT_EQ(captions().front(), "File details");
    EXPECT_EQ(values(), QStringList(5, QStringLiteral("—")));
}

TEST_F(FileInfoPanelTest, LongPathWrapsInsteadOfWideningTheCard)
{
    panel_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
    QLabel* path = label(panel_, "infoValue_path");

    // Gives the card its preferred size, then lets events run briefly so that the layout sets the
    // label's height before it is measured.
    const auto shown = [&](const std::string& text) {
        panel_.set_item(make_item(text, 1, 1.7e9));
        panel_.resize(panel_.sizeHint());
        QTest::qWait(1);
        return std::make_pair(panel_.sizeHint().width(), path->height());
    };
    const auto [short_width, one_line] = shown("/data/a.txt");

    // A path without blanks has to break inside its components too.
    const std::string dir = "/data/" + std::string(300, 'y');
    const auto [long_width, long_height] = shown(dir + "/a.txt");
    EXPECT_LE(path->width(), FileInfoPanel::VALUE_WRAP_WIDTH);
    const int margins = 4;  // 2 pixels above and below
    // The margins are taken off both heights, leaving text only. If one line made a label 20 high
    // and the path one of 84, that would be 80 / 16 = 5 lines.
    const int lines = (long_height - margins) / (one_line - margins);
    // The width of the unwrapped text divided by the wrap width, rounded down, is the least number
    // of lines that can hold it; fewer would mean text cut off.
    EXPECT_GE(lines, path->fontMetrics().horizontalAdvance(path->text()) /
                         FileInfoPanel::VALUE_WRAP_WIDTH);

    const auto [longer_width, longer_height] = shown(dir + dir + "/a.txt");
    // Doubling the folder part may add height but no width: the card has already reached its
    // widest.
    EXPECT_EQ(longer_width, long_width);
    EXPECT_GT(longer_height, long_height);
    EXPECT_LT(short_width, long_width);
}

TEST_F(FileInfoPanelTest, AWrappedValueKeepsAllItsLinesInAWideCard)
{
    // As on the home screen: the card is wider than values ever grow, and
    // its height comes from the layout around it.
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    // The stretch takes the spare height, so the panel gets only what it asks for and would cut
    // lines off if it asked for too little.
    layout->addStretch(1);
    auto* panel = new FileInfoPanel(&pane);
    layout->addWidget(panel);
    panel->set_item(make_item("/tmp/demo/Documentos/Informe anual del ejercicio.pdf", 1, 1.7e9));
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));

    QLabel* path = label(*panel, "infoValue_path");
    ASSERT_LE(path->width(), FileInfoPanel::VALUE_WRAP_WIDTH);
    // If the path fitted on one line, the height check below would prove nothing.
    ASSERT_GT(path->fontMetrics().horizontalAdvance(path->text()), path->width()) << "the path must wrap";
    EXPECT_GE(path->height(), 2 * path->fontMetrics().lineSpacing());
}

}  // namespace
}  // namespace tarnfold

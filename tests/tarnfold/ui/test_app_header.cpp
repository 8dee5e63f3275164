// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/app_header.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tarnfold/i18n.h"
#include "tarnfold/ui/icons.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/image_scale.h"

// Exercises the application header as a user meets it: the logo and mark images it paints, its
// layout, the language menu, and the about box, all on real widgets and a real settings file. One
// global environment supplies a temporary home, the application and the theme. The header tests
// then go through a fixture that clears the settings folder and returns to English, because the
// locale and the file outlive a single test. Message boxes are diverted to a recorder. GoogleTest
// finds this printer by the argument's namespace, which for QString is the global one, so failures
// show readable text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// A private home for the settings file, set before the first use of the
// localisation service, and one themed application.
class HeaderEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        home_ = std::make_unique<TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        // QApplication takes argc by reference and keeps argv, so both are members of the
        // environment and outlive it, rather than locals of this function.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        root_ = std::make_unique<QWidget>();
        apply_theme(root_.get());
    }
    void TearDown() override
    {
        // Widgets must be destroyed while the application still exists, so the root goes first.
        // The home folder goes last, when no widget or application object is left that could use
        // it.
        root_.reset();
        app_.reset();
        home_.reset();
    }

    // Static so that settings_file() can reach the folder without the instance, which GoogleTest
    // holds. It is null before SetUp and after TearDown.
    static inline std::unique_ptr<TempDir> home_;

private:
    int argc_ = 1;
    char arg0_[16] = "test_app_header";
    // Follows the convention for main: one argument, then a null pointer that argc does not count.
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QWidget> root_;
};

// This initialiser registers the environment before any test runs. GoogleTest takes ownership of
// the object and deletes it, so nothing here may do so.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new HeaderEnvironment);

// Only builds the path and creates nothing, so tests can use a missing file as evidence that no
// save took place. Call it while the environment is set up, since home_ is dereferenced without a
// check.
fs::path settings_file()
{
    return HeaderEnvironment::home_->path() / ".brisklet" / "settings.json";
}

void write_png(const fs::path& path, const QImage& image)
{
    // QImage::save does not create missing folders. A failed ASSERT below leaves only this helper:
    // the calling test is marked as failed but carries on.
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

QImage solid(int w, int h, QColor colour)
{
    // RGB32 stores no transparency, so an alpha channel found later in a result was added by the
    // code under test and not inherited from the input.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Every box goes to a list instead of the screen while an instance lives.
struct RecordedBox {
    MessageBoxes::Kind kind;
    QString title;
    QString body;
};

// The handler captures this, so an instance has to stay where it was built. The destructor clears
// the handler whoever set it, so two recorders should not overlap: the first to go would leave the
// other one deaf.
class BoxRecorder {
public:
    BoxRecorder()
    {
        MessageBoxes::set_test_handler([this](MessageBoxes::Kind kind, const QString& title, const QString& body) {
            boxes.push_back({kind, title, body});
            return true;
        });
    }
    ~BoxRecorder() { MessageBoxes::set_test_handler({}); }
    std::vector<RecordedBox> boxes;
};

TEST(Logo, FallbackOrder)
{
    // Which logo files exist (a directory of the first name must not count).
    struct Case {
        const char* label;
        bool assets_logo;
        bool project_logo;
        bool assets_icon;
        bool assets_logo_is_dir;
        const char* expected;  // relative to the project folder
    };
    // No row sets both assets_logo and assets_logo_is_dir, because both would claim the same path,
    // once as a file and once as a folder.
    const Case cases[] = {
        {"all three", true, true, true, false, "tarnfold/assets/logo.png"},
        {"project logo next", false, true, true, false, "logo.png"},
        {"app icon last", false, false, true, false, "tarnfold/assets/app_icon.png"},
        {"directory skipped", false, false, true, true, "tarnfold/assets/app_icon.png"},
        {"none", false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir project;
        const fs::path package = project.path() / "tarnfold";
        fs::create_directories(package / "assets");
        const QImage pixel = solid(1, 1, Qt::red);
        if (c.assets_logo) write_png(package / "assets" / "logo.png", pixel);
        if (c.assets_logo_is_dir) fs::create_directories(package / "assets" / "logo.png");
        if (c.project_logo) write_png(project.path() / "logo.png", pixel);
        if (c.assets_icon) write_png(package / "assets" / "app_icon.png", pixel);
        // An empty string starts with its terminator, so this test is false for it and gives an
        // empty path. Joining it to the project folder instead would give that folder with a
        // trailing slash, which is not empty.
        const fs::path expected = *c.expected ? project.path() / c.expected : fs::path();
        EXPECT_EQ(app_logo_path(package), expected);
        // Ties the two functions together: the image is null exactly when the search finds no
        // file, as in the last case.
        EXPECT_EQ(photo_logo(48, package).isNull(), expected.empty());
    }
}

TEST(Logo, StretchedToASquareWithAlpha)
{
    // A 100 x 50 logo with a green band along its left edge: stretching keeps
    // the band at the left and fills the square; cropping or padding would not.
    TempDir project;
    const fs::path package = project.path() / "tarnfold";
    // At 48 x 48 the width shrinks by 0.48, so the 10 pixel band becomes about 4.8 pixels wide and
    // column 1 stays well inside it. A centred square crop would keep columns 25 to 74 and lose
    // the band.
    QImage wide = solid(100, 50, Qt::blue);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 10; ++x) wide.setPixelColor(x, y, Qt::green);
    }
    write_png(package / "assets" / "logo.png", wide);

    const QImage logo = photo_logo(48, package);
    ASSERT_EQ(logo.size(), QSize(48, 48));
    EXPECT_TRUE(logo.hasAlphaChannel());
    EXPECT_EQ(logo.pixelColor(1, 24), QColor(Qt::green));
    // Fitting the logo with its proportions kept would give 48 x 24 pixels, with empty strips
    // above and below. Rows 1 and 46 fall in those strips, so colour there proves the stretch.
    EXPECT_EQ(logo.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(logo.pixelColor(40, 24), QColor(Qt::blue));
    EXPECT_EQ(logo.pixelColor(40, 46), QColor(Qt::blue));
    // The same filter as every other Lanczos resize of the application.
    EXPECT_EQ(logo, lanczos_resize(wide.convertToFormat(QImage::Format_ARGB32), 48, 48));
    // Read again at each call: a replaced file shows at once.
    write_png(package / "assets" / "logo.png", solid(20, 20, Qt::red));
    EXPECT_EQ(photo_logo(48, package).pixelColor(24, 24), QColor(Qt::red));
}

TEST(QrMark, CheckerboardWithTopLeftBlock)
{
    // Cell (i, j) is filled when i + j is even or both are below 2; a filled
    // cell is a square of step - 1 pixels, clipped to the canvas.
    for (const int size : {18, 10, 30, 33}) {
        SCOPED_TRACE(size);
        const QImage mark = qr_mark_photo(size);
        ASSERT_EQ(mark.size(), QSize(size, size));
        // The sizes reach both branches and the clipping. 18 gives 18 / 5 = 3 and 10 gives 2,
        // raised to 3. 30 gives 6 and exactly five cells, while 33 also gives 6 and leaves a strip
        // of 3 pixels, where a sixth cell is cut off.
        const int step = std::max(3, size / 5);
        // Mismatches are counted and checked once per size, so a wrong pattern gives one failure
        // instead of hundreds.
        int wrong = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int i = y / step, j = x / step;
                const bool in_square = y % step < step - 1 && x % step < step - 1;
                const bool filled = in_square && ((i + j) % 2 == 0 || (i < 2 && j < 2));
                const QColor expected = filled ? QColor(ACCENT) : QColor(Qt::transparent);
                if (mark.pixelColor(x, y) != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    // Called without a size to pin the default of 18, where the step is 3 and the mark has 6 x 6
    // cells.
    const QImage mark = qr_mark_photo();
    ASSERT_EQ(mark.size(), QSize(18, 18));
    int filled_cells = 0;
    for (int y = 0; y < 18; y += 3) {
        for (int x = 0; x < 18; x += 3) filled_cells += mark.pixelColor(x, y).alpha() == 255;
    }
    // Of the 36 cells, 18 have an even i + j. The top-left block adds the two odd ones, (0, 1) and
    // (1, 0), which makes 20.
    EXPECT_EQ(filled_cells, 20);
    for (const QPoint corner : {QPoint(0, 0), QPoint(3, 0), QPoint(0, 3), QPoint(3, 3)}) {
        SCOPED_TRACE(::testing::Message() << corner.x() << "," << corner.y());
        EXPECT_EQ(mark.pixelColor(corner), QColor(ACCENT));
        EXPECT_EQ(mark.pixelColor(corner + QPoint(1, 1)), QColor(ACCENT));
        EXPECT_EQ(mark.pixelColor(corner + QPoint(2, 0)).alpha(), 0);  // the gap
        EXPECT_EQ(mark.pixelColor(corner + QPoint(0, 2)).alpha(), 0);
    }
    // Pixel (9, 0) lies in cell (0, 3): the sum is odd and the cell is outside the block, so it
    // stays empty.
    EXPECT_EQ(mark.pixelColor(9, 0).alpha(), 0);
}

class Header : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing before as well as after means a test starts without saved settings even if an
        // earlier run of the fixture was cut short.
        fs::remove_all(settings_file().parent_path());
        get_i18n().set_locale("en");
    }
    void TearDown() override { fs::remove_all(settings_file().parent_path()); }

    // The lookups go by object name, so renaming a child in the header breaks them. They return
    // null when nothing matches, and callers here mostly use the result unchecked.
    static QPushButton* language(AppHeader& header)
    {
        return header.findChild<QPushButton*>(QStringLiteral("language"));
    }
    static QPushButton* about(AppHeader& header)
    {
        return header.findChild<QPushButton*>(QStringLiteral("about"));
    }
    static QLabel* label(AppHeader& header, const char* name)
    {
        return header.findChild<QLabel*>(QString::fromLatin1(name));
    }
    // Triggers the action directly without opening the menu. The connected slots run before
    // trigger() returns, so callers can check the outcome at once. FAIL() needs a function
    // returning void, which is why no result is handed back.
    static void choose(AppHeader& header, const QString& name)
    {
        for (QAction* action : language(header)->menu()->actions()) {
            if (action->text() == name) return action->trigger();
        }
        FAIL() << "no menu entry " << name.toStdString();
    }
};

TEST_F(Header, LayoutAndTexts)
{
    QWidget window;
    window.resize(900, 120);
    // The window owns the header through the parent pointer and deletes it at the end of the test.
    // No layout manages it, hence the explicit geometry.
    auto* header = new AppHeader(&window);
    header->setGeometry(0, 0, 900, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QLabel* logo = label(*header, "logo");
    QLabel* title = label(*header, "title");
    QLabel* subtitle = label(*header, "subtitle");
    ASSERT_TRUE(logo && title && subtitle);
    EXPECT_EQ(logo->pixmap().size(), QSize(48, 48));
    EXPECT_EQ(title->text(), QStringLiteral("Pollenwick"));
    EXPECT_EQ(title->property("tstyle").toString(), QStringLiteral("Title.TLabel"));
    EXPECT_EQ(subtitle->property("tstyle").toString(), QStringLiteral("Subtitle.TLabel"));
    EXPECT_EQ(subtitle->text(), get_i18n().tq("header.subtitle"));
    EXPECT_EQ(language(*header)->text(), QStringLiteral("English"));
    EXPECT_EQ(about(*header)->text(), get_i18n().tq("header.about"));

    // Maps through whatever containers lie between, so the checks hold however deeply the header
    // nests its children.
    const auto in_header = [&](QWidget* w) { return w->mapTo(header, QPoint(0, 0)); };
    EXPECT_EQ(in_header(logo).x(), 0);
    // The logo starts at 0 and is 48 wide, so a gap of 12 puts the title at x = 60, and the
    // subtitle shares that edge.
    EXPECT_EQ(in_header(title).x() - (in_header(logo).x() + 48), 12);
    EXPECT_EQ(in_header(subtitle).x(), in_header(title).x());
    EXPECT_EQ(in_header(subtitle).y() - (in_header(title).y() + title->height()), 2);
    QPushButton* lang = language(*header);
    QPushButton* info = about(*header);
    EXPECT_EQ(in_header(info).x() - (in_header(lang).x() + lang->width()), 8);
    // The about button ends flush with the header's right edge, and the language button sits 8
    // pixels before it.
    EXPECT_EQ(in_header(info).x() + info->width(), header->width());
}

TEST_F(Header, LanguageMenuEntries)
{
    // Set before the header is built, to show that the button takes its text from the current
    // locale on construction.
    get_i18n().set_locale("pt");
    AppHeader header(nullptr);
    EXPECT_EQ(language(header)->text(), QStringLiteral("Português"));
    QMenu* menu = language(header)->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->isTearOffEnabled());
    QStringList names;
    for (QAction* action : menu->actions()) names << action->text();
    // The same entries whatever the current language.
    EXPECT_EQ(names, (QStringList{QStringLiteral("English"), QStringLiteral("Español"),
                                  QStringLiteral("Português"), QStringLiteral("Français")}));
}

TEST_F(Header, ChoosingALanguageSavesAndCallsBack)
{
    int refreshed = 0;
    // The second argument is the about callback, left empty here, and the third is the one called
    // after a language change.
    AppHeader header(nullptr, {}, [&] { ++refreshed; });
    choose(header, QStringLiteral("Español"));
    EXPECT_EQ(get_i18n().locale(), "es");
    EXPECT_EQ(refreshed, 1);
    EXPECT_NE(testing::read_text(settings_file()).find("\"uiLocale\": \"es\""), std::string::npos);
    // The callback refreshes the screens; the header does not do it twice.
    EXPECT_EQ(language(header)->text(), QStringLiteral("English"));

    // The current language again: nothing is written, the screens still refresh.
    fs::remove(settings_file());
    choose(header, QStringLiteral("Español"));
    EXPECT_EQ(refreshed, 2);
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Header, WithoutCallbackTheHeaderRefreshesItself)
{
    AppHeader header(nullptr);
    choose(header, QStringLiteral("Français"));
    EXPECT_EQ(language(header)->text(), QStringLiteral("Français"));
    EXPECT_EQ(label(header, "subtitle")->text(), get_i18n().tq("header.subtitle"));
    EXPECT_EQ(about(header)->text(), get_i18n().tq("header.about"));
    // Makes sure the French text differs from the English one. Otherwise the check above would
    // also pass for a header that never refreshed.
    EXPECT_NE(get_i18n().tq("header.about"), QString::fromStdString(get_i18n().catalog("en").at("header.about")));
}

// A language that cannot be saved is not taken: screens and dialogs stay in
// the language shown, and a warning in that language says so.
TEST_F(Header, SaveFailureWarnsAndKeepsTheWholeInterfaceInOneLanguage)
{
    struct Case {
        const char* label;
        std::function<void()> block;
    };
    const Case cases[] = {
        {"a file where the settings folder should be",
         [] { std::ofstream(settings_file().parent_path()) << "not a folder"; }},
        {"a folder where the settings file should be", [] { fs::create_directories(settings_file()); }},
        {"settings that are not JSON",
         [] {
             fs::create_directories(settings_file().parent_path());
             // The object breaks off after a key, so it cannot be parsed, although the part that
             // can be read names a valid locale.
             std::ofstream(settings_file()) << "{\"uiLocale\": \"en\", \"theirs\": ";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all takes a plain file as well as a folder tree, which matters because the first
        // case leaves a file where the folder belongs.
        fs::remove_all(settings_file().parent_path());
        c.block();
        int refreshed = 0;
        AppHeader header(nullptr, {}, [&] { ++refreshed; });
        // Recorder and log start after the header is built, so the counts below cover just the
        // attempt to change the language.
        BoxRecorder recorder;
        LogCapture log;
        choose(header, QStringLiteral("Español"));
        EXPECT_EQ(refreshed, 0);
        EXPECT_EQ(get_i18n().locale(), "en");
        EXPECT_EQ(language(header)->text(), QStringLiteral("English"));
        EXPECT_EQ(get_i18n().tq("header.aboutTitle"), QStringLiteral("About Pollenwick")) << "dialogs too";

        ASSERT_EQ(recorder.boxes.size(), 1u);
        const RecordedBox& box = recorder.boxes[0];
        EXPECT_EQ(box.kind, MessageBoxes::Kind::Warning);
        EXPECT_EQ(box.title, QStringLiteral("Language not changed"));
        EXPECT_TRUE(box.body.startsWith(QStringLiteral("Español could not be saved"))) << box.body.toStdString();
        EXPECT_TRUE(box.body.contains(QString::fromStdString(settings_file().parent_path().string())))
            << box.body.toStdString();

        // The log entry is in Spanish while the box uses the language on screen, English. One
        // failed save gives one entry in the header's own category, and the last line captured is
        // critical.
        const auto messages = log.messages("tarnfold.ui.app_header");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("No se pudo guardar el idioma es")));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back().type, QtCriticalMsg);
        fs::remove_all(settings_file().parent_path());
    }
}

TEST_F(Header, AboutButton)
{
    // The about boxes on screen; each is a window of its own.
    const auto open_boxes = [] {
        std::vector<QDialog*> boxes;
        // The boxes are looked for among the top-level windows because show_about_dialog can be
        // given no parent. The cast relies on the object name, and hidden windows are passed over.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("aboutDialog") && window->isVisible()) {
                boxes.push_back(static_cast<QDialog*>(window));
            }
        }
        return boxes;
    };
    // Closing a box deletes it.
    const auto close = [](QDialog* box) {
        QPointer<QDialog> guard(box);
        box->reject();
        // A deferred deletion waits for the event loop, which does not run here, so it is
        // delivered by hand. The guard turns null once the dialog is really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    };
    BoxRecorder recorder;
    {
        // Without a callback: the about box, and no message box.
        AppHeader header(nullptr);
        // The click has to return with the box still open, so the dialog may be modal but must not
        // block in a loop of its own.
        QTest::mouseClick(about(header), Qt::LeftButton);
        const auto boxes = open_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0]->isModal());
        EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("About Pollenwick"));
        const QString body = boxes[0]->findChild<QLabel*>(QStringLiteral("body"))->text();
        EXPECT_TRUE(body.startsWith(
            QStringLiteral("Pollenwick 1.0.0\n") + get_i18n().tq("header.subtitle") + QStringLiteral("\n")));
        // A brace left in the text would mean that a placeholder of the translated string was not
        // filled in.
        EXPECT_FALSE(body.contains(QLatin1Char('{')));
        EXPECT_TRUE(recorder.boxes.empty());
        close(boxes[0]);
    }
    {
        // In the current language.
        get_i18n().set_locale("es");
        show_about_dialog(nullptr);
        const auto boxes = open_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->windowTitle(), get_i18n().tq("header.aboutTitle"));
        EXPECT_TRUE(boxes[0]->findChild<QLabel*>(QStringLiteral("body"))->text().contains(
            get_i18n().tq("header.subtitle")));
        close(boxes[0]);
    }
    {
        // With a callback the header leaves the about box to its owner.
        int abouts = 0;
        AppHeader header(nullptr, [&] { ++abouts; });
        QTest::mouseClick(about(header), Qt::LeftButton);
        EXPECT_EQ(abouts, 1);
        EXPECT_TRUE(open_boxes().empty());
    }
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/main_window.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/widget_app.h"
#include "support/window_manager_close.h"
#include "tarnfold/i18n.h"
#include "tarnfold/ui/app_header.h"
#include "tarnfold/ui/file_table.h"
#include "tarnfold/ui/folder_chooser.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/preview_panel.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/transfer/transfer_window.h"
#include "tarnfold/utils/zip_writer.h"
#include "tarnfold/utils/temp_dirs.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Drives the real application window through its widgets by clicks, keys, drags and closes, then
// checks what is on screen, which boxes were raised and which temporary folders remain. The
// fixture gives each of its tests a private temporary directory, a source folder and a fresh
// window, and puts test hooks in place of message boxes, the folder chooser and, where a build
// must not finish, the generate work. A typical test lists a folder, ticks rows, starts Generate
// and runs the event loop until the progress dialog is gone. Results that finish in the background
// are waited for before they are checked. The hooks and the language outlive a window, so they are
// set before it is built and the hooks are cleared after it is destroyed.
const auto* const widget_app = testing::install_widget_app();

// One message box as the test handler received it. Tests compare these records instead of looking
// for a dialog on screen.
struct Box {
    MessageBoxes::Kind kind;
    QString title;
    QString body;
};

// Holds what a window test shares. Members are destroyed in reverse order, so the environment
// override goes before the directory it points to, and TearDown has already destroyed the window
// by then.
class MainWindowTest : public ::testing::Test {
protected:
    TempDir tmp;  // private TMPDIR: every temporary folder of a test lands here
    // Optional because the override needs the path of tmp and must be in force before SetUp builds
    // the window.
    std::optional<testing::ScopedEnv> tmpdir;
    TempDir folder;
    std::unique_ptr<TarnfoldApp> app;
    std::vector<Box> boxes;
    // The reply given to every box, questions included. It starts as true, so a test that lists a
    // large file passes the size question unless it sets this to false first.
    bool answer = true;

    // The order matters: the temporary directory, the language and the box handler are in place
    // before the window exists, so nothing done while it is built can use the real temporary
    // directory or open a box that waits for a person.
    void SetUp() override
    {
        tmpdir.emplace("TMPDIR", tmp.path().string());
        get_i18n().set_locale("en");
        MessageBoxes::set_test_handler([this](MessageBoxes::Kind kind, const QString& title, const QString& body) {
            boxes.push_back({kind, title, body});
            return answer;
        });
        app = std::make_unique<TarnfoldApp>();
        app->show();
    }

    // The window goes first, because destroying it also stops a Generate that is still running,
    // and that work may be inside the runner hook. The three hooks are global, and the box handler
    // points into this fixture, so leaving them set would carry them into the next test.
    void TearDown() override
    {
        app.reset();
        MessageBoxes::set_test_handler({});
        set_folder_chooser({});
        set_generate_runner({});
    }

    MainWindow& home() { return *app->main_view(); }

    // Widgets of the application by object name.
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        // A missing widget is recorded as a failure under its name and null is returned. ASSERT
        // cannot be used here, since it returns without a value.
        T* widget = app->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QString text_of(const char* name) const
    {
        // Looks for an edit field quietly first, because find() would count its absence as a
        // failure. Only the fallback to a label goes through find(), so a name that is neither
        // fails once.
        if (auto* field = app->findChild<QLineEdit*>(QString::fromLatin1(name))) return field->text();
        return find<QLabel>(name)->text();
    }
    // Searches without find(), since null is a normal answer here: it means that no Generate is in
    // progress, which is what wait_until_done() waits for.
    QDialog* progress_dialog() const { return app->findChild<QDialog*>("progressDialog"); }
    FileTable& table() const { return *dynamic_cast<FileTable*>(find("fileTableBox")); }
    QTreeWidget* tree() const { return find<QTreeWidget>("fileTree"); }

    // Names as the first column shows them, from top to bottom. These are display texts, which can
    // differ from the bytes of the file name on disk.
    QStringList displayed_names() const
    {
        QStringList names;
        for (int row = 0; row < tree()->topLevelItemCount(); ++row) names << tree()->topLevelItem(row)->text(0);
        return names;
    }

    // Goes through the real button with a chooser that answers at once. The path is captured by
    // value because the hook stays installed after this call, until another one replaces it or
    // TearDown clears it.
    void list(const fs::path& dir)
    {
        set_folder_chooser([dir](QWidget*) { return std::optional<fs::path>(dir); });
        button("folderButton")->click();
    }

    // Clicks 10 pixels inside the left edge of the first cell, where the tick box is. A click
    // toggles, so a second call for the same row unticks it. The rectangle is in viewport
    // coordinates, hence the click on the viewport and not on the tree.
    void tick(int row)
    {
        const QRect cell = tree()->visualRect(tree()->model()->index(row, 0));
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    }

    // Writes an empty file and then extends it, so its content reads as zeros. On a file system
    // with holes this takes almost no disk space, which makes a file of 256 MiB affordable in a
    // test.
    fs::path sparse(const std::string& name, std::int64_t size)
    {
        const auto path = folder.write(name, std::string());
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    }

    // Counts the entries whose name starts with the prefix; rfind with position 0 tests the start
    // alone. A folder renamed for removal keeps that prefix and still counts, so 0 means deleted
    // and not merely moved aside.
    int temp_folders() const
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            if (entry.path().filename().string().rfind("tarnfold", 0) == 0) ++count;
        }
        return count;
    }

    // Runs the event loop until the progress dialog has gone, for at most 20 seconds. That happens
    // after a success, a failure and a cancel alike, so callers check the transfer view and the
    // boxes to tell which it was.
    bool wait_until_done()
    {
        return QTest::qWaitFor([this] { return progress_dialog() == nullptr; }, 20000);
    }

    // Starts Generate of the one listed file with a stand-in that makes a
    // temporary folder, as the pipeline does, then reports the same step
    // until the report throws; returns once the dialog shows that step.
    QDialog* start_endless_generate()
    {
        set_generate_runner([](const std::vector<fs::path>&, const GeneratePipeline::ProgressCallback& on_progress)
                                -> GeneratedTransfer {
            TempFolder made("tarnfold_zip_");
            for (;;) {
                on_progress(42, "home.compressing");
                std::this_thread::yield();
            }
        });
        button("generateButton")->click();
        QDialog* dialog = progress_dialog();
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return nullptr;
        auto* bar = dialog->findChild<QProgressBar*>("progressBar");
        // The value reaches the bar through the event loop, so it has to be waited for. Seeing 42
        // proves that the work is running and has already made its folder, which is why exactly
        // one is expected below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 42; }, 5000));
        EXPECT_EQ(text_of("progressStatus"), get_i18n().tq("home.compressing"));
        EXPECT_EQ(temp_folders(), 1);
        return dialog;
    }
};

// The starting size is the smaller of 1500 x 950 and the free area less 32 pixels of height, and
// the minimum is 1200 x 700 cut down in the same way. With 1366 x 741 free, 741 - 32 = 709 gives a
// start of 1366 x 709 and leaves the minimum whole; with 720 the height is 688, which lowers the
// minimum too. An empty rectangle gives the full defaults.
TEST(WindowSizes, TheDefinedSizesWhereTheyFitElseTheScreensFreeArea)
{
    struct Case {
        QRect available;
        QSize start, minimum;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {1500, 950}, {1200, 700}},
        {{0, 27, 1366, 741}, {1366, 709}, {1200, 700}},  // a panel at the top
        {{0, 0, 1280, 720}, {1280, 688}, {1200, 688}},
        {{0, 0, 800, 600}, {800, 568}, {800, 568}},
        {{}, {1500, 950}, {1200, 700}},  // no screen known
    };
    for (const Case& c : cases) {
        const WindowSizes sizes = fit_window_sizes(c.available);
        EXPECT_EQ(sizes.start, c.start) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(sizes.minimum, c.minimum) << c.available.width() << "x" << c.available.height();
    }
}

// Every button of both screens is inside a window as small as a 1366 x 768
// or 1280 x 720 screen allows: the layouts shrink to it.
TEST_F(MainWindowTest, BothScreensFitSmallScreens)
{
    // One ticked file is enough to reach the transfer screen. The tick survives the way back, so
    // the second pass can press Generate without ticking again.
    folder.write("a.txt", "alpha");
    list(folder.path());
    tick(0);
    for (const QSize screen : {QSize(1366, 768), QSize(1280, 720)}) {
        const WindowSizes sizes = fit_window_sizes(QRect(QPoint(0, 0), screen));
        // The minimum has to be lowered before the resize, because a window cannot be made smaller
        // than its minimum. On the 1280 x 720 screen the start height is 688, which the usual
        // minimum of 700 would refuse.
        app->setMinimumSize(sizes.minimum);
        app->resize(sizes.start);
        QApplication::processEvents();
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        EXPECT_EQ(app->size(), sizes.start) << "no layout needs more";
        const auto all_buttons_inside = [&](QWidget* view) {
            for (QPushButton* b : view->findChildren<QPushButton*>()) {
                // Hidden buttons take up no room in the current layout, so their position says
                // nothing about the fit.
                if (!b->isVisible()) continue;
                // Buttons sit in nested widgets, so the position is mapped to the window before it
                // is compared with the window's own rectangle.
                const QRect inside(b->mapTo(app.get(), QPoint(0, 0)), b->size());
                EXPECT_TRUE(app->rect().contains(inside)) << b->objectName().toStdString();
            }
        };
        all_buttons_inside(&home());
        button("generateButton")->click();
        ASSERT_TRUE(wait_until_done());
        ASSERT_NE(app->transfer_view(), nullptr);
        QApplication::processEvents();
        all_buttons_inside(app->transfer_view());
        app->transfer_view()->findChild<QPushButton*>("cancelButton")->click();
    }
}

TEST_F(MainWindowTest, WindowSetUp)
{
    EXPECT_EQ(app->windowTitle(), "Pollenwick");
    EXPECT_EQ(app->minimumSize(), QSize(1200, 700));
    EXPECT_EQ(app->size(), QSize(1500, 950));
    EXPECT_FALSE(app->windowIcon().isNull());
    EXPECT_EQ(text_of("folderField"), get_i18n().tq("home.noFolder"));

    auto* splitter = find<QSplitter>("splitter");
    // The first pane gets 58 percent of the width, rounded down as the cast does. The sizes are
    // read again at each poll, because the split may settle only once the shown window has been
    // laid out.
    const auto placed = [splitter] { return splitter->sizes().value(0) == static_cast<int>(splitter->width() * 0.58); };
    ASSERT_TRUE(QTest::qWaitFor(placed, 1000));
}

TEST_F(MainWindowTest, SummaryCountsTicksInSingularAndPlural)
{
    folder.write("a.txt", std::string(1024, 'a'));
    folder.write("b.txt", std::string(512, 'b'));
    auto& i18n = get_i18n();
    // Builds the expected sentence from the same translation keys as the screen, so the test fixes
    // which noun, participle and size are chosen and not the wording. Zero takes the plural forms,
    // one the singular. The sizes add up: 1024 bytes are 1.0 KB, and 1024 + 512 = 1536 bytes are
    // 1.5 KB.
    const auto summary = [&](int count, const char* noun, const char* participle, const char* size) {
        return i18n.tq("home.summary", {{"count", count}, {"noun", i18n.t(noun)}, {"participle", i18n.t(participle)},
                                        {"size", size}});
    };
    EXPECT_EQ(text_of("summary"), summary(0, "home.files", "home.selectedPlural", "0 B"));

    list(folder.path());
    tick(0);
    EXPECT_EQ(text_of("summary"), summary(1, "home.file", "home.selected", "1.0 KB"));
    tick(1);
    EXPECT_EQ(text_of("summary"), summary(2, "home.files", "home.selectedPlural", "1.5 KB"));
}

TEST_F(MainWindowTest, GenerateChecksBeforeAnyDialog)
{
    // Nothing ticked: the button is off and says why, no box comes.
    QPushButton* generate = button("generateButton");
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_EQ(generate->toolTip(), get_i18n().tq("home.noFilesBody"));
    // The shortcut is a second way in, so it has to respect the empty selection just as the
    // disabled button does.
    QTest::keyClick(&home(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(boxes.empty());

    const auto gone = folder.write("gone.txt", "x");
    list(folder.path());
    tick(0);
    // Removed after it was listed and ticked, so the table still offers it and the check made on
    // the click is what finds it gone.
    fs::remove(gone);
    boxes.clear();
    button("generateButton")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("home.fileUnavailable"));
    // The first sentence follows the chosen language, while the detail after the blank line is
    // Spanish even with the language set to English.
    EXPECT_EQ(boxes[0].body, get_i18n().tq("error.fileAccess") + "\n\nEl archivo no existe: gone.txt");
    EXPECT_EQ(progress_dialog(), nullptr);
    EXPECT_EQ(temp_folders(), 0);
}

// The limit itself passes without a question and one byte more asks. Both sizes would be shown as
// 50.0 MB, so the text alone does not tell them apart.
TEST_F(MainWindowTest, OnlyMoreThanFiftyMebibytesAsks)
{
    sparse("exact.bin", WARN_SIZE_BYTES);
    sparse("more.bin", WARN_SIZE_BYTES + 1);
    list(folder.path());

    tick(1);  // more.bin
    answer = false;
    button("generateButton")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Question);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("home.largeTitle"));
    // The offscreen screen, 1920 x 1080 at 60 Hz, gets 2 codes per frame and
    // 20 fps on a first start: 50 ms positions, where 24 fps at 41 ms took 23 min.
    EXPECT_EQ(boxes[0].body.toStdString(),
              "The selected files add up to 50.0 MB. One cycle of their QR codes takes about 28 min at 2 codes per "
              "frame and 20 fps, and the phone may need more than one cycle.\n\nGenerate the QR codes?");
    EXPECT_EQ(progress_dialog(), nullptr) << "answering no stops";

    // Unticks more.bin, since clicks toggle. The answer is still false here, so a question about
    // exact.bin would stop the build and the checks below would fail.
    tick(1);
    tick(0);  // exact.bin alone
    boxes.clear();
    button("generateButton")->click();
    EXPECT_TRUE(boxes.empty());
    ASSERT_NE(progress_dialog(), nullptr);
    ASSERT_TRUE(wait_until_done());
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transfer_view() != nullptr; }, 5000));
    EXPECT_EQ(app->transfer()->metadata.original_filename, "exact.bin");
    EXPECT_EQ(app->transfer()->shown_original_size(), WARN_SIZE_BYTES);
    EXPECT_TRUE(app->transfer()->metadata.auto_extract);
}

TEST_F(MainWindowTest, GenerateEndToEndAndBack)
{
    folder.write("a.txt", "alpha");
    folder.write("b.txt", "beta");
    folder.write("c.txt", "gamma");
    list(folder.path());
    // Rows 0 and 2 are a.txt and c.txt. Leaving out the row between them shows that the selection,
    // not the listing, decides what is sent and what is ticked on return.
    tick(0);
    tick(2);

    button("generateButton")->click();
    QDialog* dialog = progress_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), get_i18n().tq("home.preparingTitle"));

    ASSERT_TRUE(wait_until_done());
    ASSERT_NE(app->transfer_view(), nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(home().isVisible());
    // A copy, because the window drops its transfer on the way back and the shard folder's path is
    // still needed after that.
    const Transfer transfer = *app->transfer();
    EXPECT_EQ(transfer.metadata.transfer_filename, "Pollenwick.zip");
    // The size the home screen gave ("alpha" and "gamma"), not the archive's.
    EXPECT_EQ(transfer.shown_original_size(), 10);
    // The ZIP holds the 10 bytes of content plus its own headers, so it must be larger than what
    // the screen reports.
    EXPECT_GT(transfer.file_size(), 10);
    EXPECT_TRUE(app->prepared()->is_temporary);
    EXPECT_TRUE(fs::exists(transfer.shard_dir));
    // One folder for the archive built from the two files and one for the shards.
    EXPECT_EQ(temp_folders(), 2);

    // The home screen comes back while the shard folder is still being
    // deleted: the deletion is held here until the screen has changed.
    std::promise<void> screen_changed;
    // Shared because the hook is copied and runs for more than one folder; each run can wait on
    // the same future.
    std::shared_future<void> go = screen_changed.get_future().share();
    app->remover.set_before_removal([go](const fs::path&) { go.wait(); });
    app->transfer_view()->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_EQ(app->transfer_view(), nullptr);
    EXPECT_TRUE(home().isVisible());
    EXPECT_FALSE(app->transfer().has_value());
    EXPECT_FALSE(fs::exists(transfer.shard_dir)) << "renamed away at once";
    // Must come before the wait below: the remover is blocked in the hook until this is set, so
    // the other order would hang.
    screen_changed.set_value();
    app->remover.wait();
    EXPECT_EQ(temp_folders(), 0);
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(folder.path().string()));
    ASSERT_EQ(table().selected_items().size(), 2u);
    EXPECT_EQ(table().selected_items()[0].name, "a.txt");
    EXPECT_EQ(table().selected_items()[1].name, "c.txt");
}

TEST_F(MainWindowTest, AFailedBuildShowsTheErrorAndLeavesNothingBehind)
{
    // /proc files claim size 0 but read differently each time.
    list("/proc/self");
    const QStringList names = displayed_names();
    // indexOf gives -1 when the name is not listed, and the assertion stops the test before that
    // could be used as a row.
    const int row = static_cast<int>(names.indexOf("stat"));
    ASSERT_GE(row, 0);
    tick(row);
    button("generateButton")->click();
    ASSERT_TRUE(wait_until_done());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("home.generateError"));
    EXPECT_EQ(boxes[0].body, get_i18n().tq("error.transfer") +
                                 "\n\nEl archivo cambió mientras se generaba la transferencia: stat");
    EXPECT_EQ(app->transfer_view(), nullptr);
    // Folders of a failed build may be deleted in the background, so the count is taken after the
    // remover has finished.
    app->remover.wait();
    EXPECT_EQ(temp_folders(), 0);
    EXPECT_EQ(table().selected_items().size(), 1u) << "ticks are kept";
}

TEST_F(MainWindowTest, FolderErrorsKeepThePreviousListing)
{
    folder.write("a.txt", "alpha");
    list(folder.path());
    tick(0);
    // The chooser returns a folder that does not exist, so the listing fails after the choice. The
    // tick and the path checked below show that the old listing was not cleared beforehand.
    list(folder.path() / "missing");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("home.folderErrorTitle"));
    EXPECT_EQ(boxes[0].body.toStdString(), get_i18n().t("error.fileAccess") + "\n\nLa carpeta no existe: " +
                                               (folder.path() / "missing").string());
    EXPECT_EQ(table().selected_items().size(), 1u);
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(folder.path().string()));

    // An empty optional is how the chooser reports that the user cancelled, as opposed to a folder
    // that cannot be read.
    set_folder_chooser([](QWidget*) { return std::optional<fs::path>(); });
    button("folderButton")->click();
    EXPECT_EQ(table().selected_items().size(), 1u) << "cancelling the chooser changes nothing";

    TempDir other;
    other.write("z.txt", "z");
    list(other.path());
    EXPECT_TRUE(table().selected_items().empty()) << "a new folder drops the ticks";
}

TEST_F(MainWindowTest, LanguageChangeRefreshesTheScreenAndIsSaved)
{
    folder.write("a.txt", "alpha");
    auto& i18n = get_i18n();
    const fs::path settings = i18n.settings_path();
    // English comes last, so each step is a real change from the one before and the loop ends in
    // the language the other tests expect. No folder is listed yet, so the folder field holds a
    // translated text that has to change as well.
    for (const char* code : {"es", "pt", "fr", "en"}) {
        i18n.set_locale(code);
        app->refresh_locale();
        EXPECT_EQ(button("generateButton")->text(), i18n.tq("home.generate")) << code;
        EXPECT_EQ(text_of("folderField"), i18n.tq("home.noFolder")) << code;
        std::ifstream in(settings);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Looks for the exact key and value in the settings file, for example "uiLocale": "es", so
        // a code that appears elsewhere in the file does not count.
        EXPECT_NE(text.find(std::string("\"uiLocale\": \"") + code + "\""), std::string::npos) << text;
    }
    list(folder.path());
    i18n.set_locale("es");
    app->refresh_locale();
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(folder.path().string()))
        << "a listed folder keeps its path";
    i18n.set_locale("en");
}

// A language chosen on the transfer screen: the home screen keeps its
// focused row and its preview for the way back.
TEST_F(MainWindowTest, ALanguageChangeKeepsTheFocusedRowAndItsPreview)
{
    // One flat colour, so that a single pixel from the middle of the canvas is enough to recognise
    // the picture later.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder.path() / "b.png").string())));
    folder.write("a.txt", "alpha");
    list(folder.path());
    ASSERT_TRUE(table().focus(folder.path() / "b.png"));
    auto* preview = find<PreviewPanel>("previewPanel");
    // The preview is made in the background. Both conditions are needed, since a result can exist
    // without an image.
    const auto previewed = [&] { return preview->result() && !preview->result()->image.isNull(); };
    ASSERT_TRUE(QTest::qWaitFor(previewed, 10000));
    // Kept to compare with the preview after the trip to the transfer screen and two language
    // changes.
    const QImage shown = preview->result()->image;

    // On the home screen itself.
    get_i18n().set_locale("fr");
    app->refresh_locale();
    ASSERT_TRUE(table().focused_item());
    EXPECT_EQ(table().focused_item()->name, "b.png");

    // And on the transfer screen.
    tick(1);  // b.png, which keeps the focus
    button("generateButton")->click();
    ASSERT_TRUE(wait_until_done());
    ASSERT_NE(app->transfer_view(), nullptr);
    get_i18n().set_locale("es");
    app->refresh_locale();
    app->transfer_view()->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_TRUE(home().isVisible());
    ASSERT_TRUE(table().focused_item());
    EXPECT_EQ(table().focused_item()->name, "b.png");
    ASSERT_TRUE(QTest::qWaitFor(previewed, 10000));
    EXPECT_EQ(preview->result()->image, shown);
    EXPECT_EQ(preview->result()->path, folder.path() / "b.png");
    // On screen, not only in the panel's record.
    auto* canvas = preview->findChild<QWidget*>("canvas");
    // Grabs the canvas afresh at each poll, because painting can come later than the result it
    // shows.
    const auto drawn = [&] {
        const QImage seen = canvas->grab().toImage();
        return seen.pixelColor(seen.width() / 2, seen.height() / 2) == QColor(Qt::darkCyan);
    };
    EXPECT_TRUE(QTest::qWaitFor(drawn, 10000));
    get_i18n().set_locale("en");
}

// A ZIP listing is a picture with words in it ("1 file", "Name"): a new
// language draws it again.
TEST_F(MainWindowTest, ADrawnListingFollowsTheLanguage)
{
    folder.write("inner.txt", "x");
    write_zip(folder.path() / "box.zip", {{folder.path() / "inner.txt", "inner.txt"}});
    list(folder.path());
    ASSERT_TRUE(table().focus(folder.path() / "box.zip"));
    auto* preview = find<PreviewPanel>("previewPanel");
    const auto pictured = [&] { return preview->result() && !preview->result()->image.isNull(); };
    ASSERT_TRUE(QTest::qWaitFor(pictured, 10000));
    // The listing in English is the reference: the wait below ends when the picture differs from
    // it.
    const QImage english = preview->result()->image;

    get_i18n().set_locale("fr");
    app->refresh_locale();
    // Checks for an image again before comparing, because the result may be empty while the new
    // listing is being drawn.
    const auto redrawn = [&] { return pictured() && preview->result()->image != english; };
    EXPECT_TRUE(QTest::qWaitFor(redrawn, 10000));
    EXPECT_EQ(preview->result()->path, folder.path() / "box.zip");
    get_i18n().set_locale("en");
}

// Two files are used so that the build leaves both an archive folder and a shard folder, and
// closing has to remove the two of them.
TEST_F(MainWindowTest, ClosingRemovesTheTransfersFiles)
{
    folder.write("a.txt", "alpha");
    folder.write("b.txt", "beta");
    list(folder.path());
    tick(0);
    tick(1);
    button("generateButton")->click();
    ASSERT_TRUE(wait_until_done());
    ASSERT_NE(app->transfer_view(), nullptr);
    EXPECT_EQ(temp_folders(), 2);
    app->close();
    EXPECT_FALSE(app->isVisible()) << "the window goes at once";
    app->remover.wait();  // what the process does before it exits
    EXPECT_EQ(temp_folders(), 0);
}

TEST_F(MainWindowTest, GenerateStopsFromItsDialogAndLeavesNothingBehind)
{
    folder.write("a.txt", "alpha");
    list(folder.path());
    tick(0);
    struct Case {
        const char* how;
        // Takes the dialog as an argument because each case starts a new Generate with a new
        // dialog.
        std::function<void(QDialog*)> stop;
    };
    const Case cases[] = {
        {"Cancel", [](QDialog* dialog) { dialog->findChild<QPushButton*>("progressCancel")->click(); }},
        {"Escape", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"the dialog's close button", [](QDialog* dialog) { dialog->close(); }},
    };
    // All cases run in the same window, so each later one also shows that Generate can start again
    // after a stop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QDialog* dialog = start_endless_generate();
        ASSERT_NE(dialog, nullptr);
        auto* cancel = dialog->findChild<QPushButton*>("progressCancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), get_i18n().tq("home.cancel"));
        EXPECT_TRUE(cancel->isEnabled());

        // Asking to stop only sets the cancel in motion: the work ends at its next progress
        // report. The checks that follow come before any wait, to catch the dialog in that state
        // in between.
        c.stop(dialog);
        // Up until the work has stopped, saying so.
        EXPECT_EQ(progress_dialog(), dialog);
        EXPECT_EQ(text_of("progressStatus"), get_i18n().tq("home.cancelling"));
        EXPECT_FALSE(cancel->isEnabled());

        ASSERT_TRUE(wait_until_done());
        EXPECT_TRUE(boxes.empty()) << "stopping is no error";
        EXPECT_EQ(app->transfer_view(), nullptr);
        EXPECT_TRUE(home().isVisible());
        EXPECT_EQ(temp_folders(), 0);
        EXPECT_EQ(table().selected_items().size(), 1u) << "ticks are kept";
    }
}

// As if the dialog were modal, which it cannot be: the window manager's
// close would never reach the window.
TEST_F(MainWindowTest, WhileGenerateRunsOnlyTheDialogTakesInput)
{
    folder.write("a.txt", "alpha");
    const fs::path b = folder.write("b.txt", "beta");
    list(folder.path());
    tick(0);
    QDialog* dialog = start_endless_generate();
    ASSERT_NE(dialog, nullptr);

    QTest::mouseClick(button("generateButton"), Qt::LeftButton);
    // A second Generate would have added another dialog, so counting them shows that the click was
    // ignored.
    EXPECT_EQ(app->findChildren<QDialog*>("progressDialog").size(), 1);
    EXPECT_TRUE(boxes.empty());
    tick(1);
    EXPECT_EQ(table().selected_items().size(), 1u);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(b.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts out refused, so it can be accepted only by a handler that takes it.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(&home(), &enter);
    EXPECT_FALSE(enter.isAccepted());

    // A click on the window behind gives the keyboard back to the dialog.
    std::vector<QWindow*> focused;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, app.get(),
                     [&](QWindow* window) { focused.push_back(window); });
    app->activateWindow();
    // The focus has to go to the window first and end on the dialog. Checking the end alone would
    // also pass if the window had not been activated at all.
    const auto back_on_the_dialog = [&] {
        return focused.size() >= 2 && focused.front() == app->windowHandle() &&
               focused.back() == dialog->windowHandle();
    };
    EXPECT_TRUE(QTest::qWaitFor(back_on_the_dialog, 5000));
    // Sent to whichever window is active and not to the dialog by name, so the stop that follows
    // also proves that the keyboard went back to it.
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_Escape);
    ASSERT_TRUE(wait_until_done());
    tick(1);
    EXPECT_EQ(table().selected_items().size(), 2u) << "and the home screen takes input again";
}

// Held by a stand-in remover hook until released (or the test ends).
struct HeldRemoval {
    std::promise<void> release;
    // Taken from the promise above it, so the two must stay declared in this order. Hooks copy
    // this future and keep their own hold on it.
    std::shared_future<void> go = release.get_future().share();
    bool released = false;
    void let_go()
    {
        // Setting a promise twice throws, so the flag lets a test release it early and the
        // destructor call this again without harm.
        if (!std::exchange(released, true)) release.set_value();
    }
    // A failed ASSERT leaves the test early. Releasing here frees the remover's thread, which
    // would otherwise wait forever and block the window's destruction in TearDown.
    ~HeldRemoval() { let_go(); }
};

// The encoding of a large file stops at once: the dialog does not wait for
// its shard files to be deleted, which the remover does afterwards while a
// new Generate may already run.
TEST_F(MainWindowTest, EscapeDuringTheEncodingClosesTheDialogAtOnceAndTheShardsGoLater)
{
    // Sent as it is (a ZIP): 36 shard files per 28,800 bytes, 335,520 in all.
    sparse("big.zip", 256 * 1024 * 1024);
    folder.write("small.txt", "small");
    list(folder.path());
    HeldRemoval held;
    app->remover.set_before_removal([go = held.go](const fs::path&) { go.wait(); });
    // The lock file lies in the same folder but is no shard, and counting it would spoil the
    // multiples of 36 checked below.
    const auto shards_in = [](const fs::path& dir) {
        long count = 0;
        for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().filename() != TEMP_LOCK_NAME;
        return count;
    };
    // Matches the part anywhere in the name, as it is used both for the start of a shard folder's
    // name and for the mark added when a folder is handed over for removal.
    const auto temp_named = [this](const std::string& part) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path());
        }
        return found;
    };

    tick(0);
    button("generateButton")->click();
    // True once at least one whole block of 36 files is on disk, so Escape arrives in the middle
    // of the encoding and not during the preparation before it.
    const auto encoding = [&] {
        const auto folders = temp_named("tarnfold_shards_");
        return folders.size() == 1 && shards_in(folders[0]) >= 36;
    };
    ASSERT_TRUE(QTest::qWaitFor(encoding, 20000));
    QTest::keyClick(progress_dialog(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([this] { return progress_dialog() == nullptr; }, 10000));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Question) << "only the large file's question";

    // Handed to the remover under another name, none of it deleted yet.
    const std::vector<fs::path> removing = temp_named(".removing-");
    ASSERT_EQ(removing.size(), 1u);
    EXPECT_EQ(temp_folders(), 1);
    // The hook holds the deletion, so this number stays fixed until let_go(). It is compared again
    // after the second build.
    const long made = shards_in(removing[0]);
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 335'520);
    EXPECT_EQ(made % 36, 0) << "whole blocks";

    // Unticks big.zip, so the next build is small and raises no size question.
    tick(0);
    tick(1);  // small.txt alone
    button("generateButton")->click();
    ASSERT_TRUE(wait_until_done());
    ASSERT_NE(app->transfer_view(), nullptr);
    const fs::path fresh = app->transfer()->shard_dir;
    EXPECT_EQ(shards_in(removing[0]), made) << "the stopped build wrote nothing more";

    // The remover is released before it is waited for; with the hook still closed the wait would
    // not return.
    held.let_go();
    app->remover.wait();
    EXPECT_FALSE(fs::exists(removing[0]));
    // Five bytes fit in a single block, and one block is 36 files.
    EXPECT_EQ(shards_in(fresh), 36) << "the new transfer's shards are untouched";
    // A single file is sent from its own path without an archive, so the new shard folder is all
    // that remains.
    EXPECT_EQ(temp_folders(), 1);
}

// Closed by the program or by the window manager, while the dialog is up:
// Generate stops, then the window closes and the event loop may end.
// Destroyed with Generate running (the application torn down without a
// close), the window stops the work and joins its thread: what the work
// made is gone by the time the window is.
TEST_F(MainWindowTest, DestroyingTheWindowDuringGenerateStopsAndJoinsTheWork)
{
    folder.write("a.txt", "alpha");
    list(folder.path());
    tick(0);
    ASSERT_NE(start_endless_generate(), nullptr);
    // No wait on the remover follows, because the window has gone and the remover with it. The
    // folder has to be deleted before the destructor returns. TearDown's own reset then finds
    // nothing to do.
    app.reset();
    EXPECT_EQ(temp_folders(), 0);
}

TEST_F(MainWindowTest, ClosingTheWindowDuringGenerateStopsItThenCloses)
{
    folder.write("a.txt", "alpha");
    struct Route {
        const char* how;
        std::function<void(TarnfoldApp&)> close;
    };
    // The two routes reach the window differently: one is a direct call, the other a request
    // through the platform window, as a click on the title bar would send.
    const Route routes[] = {
        {"QWidget::close", [](TarnfoldApp& window) { window.close(); }},
        {"the window manager",
         [](TarnfoldApp& window) { testing::window_manager_close(window.windowHandle()); }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.how);
        // Each route needs an open window, and the assignment destroys the previous one. A second
        // visible window would also keep the event loop below from ending.
        app = std::make_unique<TarnfoldApp>();
        app->show();
        list(folder.path());
        tick(0);
        ASSERT_NE(start_endless_generate(), nullptr);

        route.close(*app);
        EXPECT_TRUE(app->isVisible()) << "not before the work has stopped";
        EXPECT_EQ(text_of("progressStatus"), get_i18n().tq("home.cancelling"));
        // The application's own loop, which ends when its last window closes.
        QTimer never_closed;
        // Exit code 1 marks a timeout after 10 seconds, while a loop that ends because its last
        // window closed returns 0. Without the timer, a window that stayed open would hang the
        // test.
        never_closed.callOnTimeout([] { QCoreApplication::exit(1); });
        never_closed.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(app->isVisible());
        EXPECT_EQ(progress_dialog(), nullptr);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(temp_folders(), 0);
    }
}

TEST_F(MainWindowTest, AnyFailureWhileCheckingTheTickedFilesIsShownNotFatal)
{
    // A name too long for the system fails with a system error rather than
    // "does not exist", like a folder that may no longer be searched.
    folder.write("a.txt", "alpha");
    list(folder.path());
    FileItem unreadable;
    // Linux allows 255 bytes in a file name, so 300 make the status call itself fail instead of
    // reporting a missing file.
    unreadable.path = folder.path() / std::string(300, 'x');
    unreadable.name = "x";
    // Puts the item straight into the table, since no real listing could contain such a name.
    table().set_items({unreadable});
    tick(0);
    button("generateButton")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("home.fileUnavailable"));
    EXPECT_TRUE(boxes[0].body.contains("File name too long")) << boxes[0].body.toStdString();
    EXPECT_EQ(progress_dialog(), nullptr);
    EXPECT_EQ(app->transfer_view(), nullptr);
    EXPECT_EQ(table().selected_items().size(), 1u);
    EXPECT_EQ(temp_folders(), 0);
}

TEST_F(MainWindowTest, AFileNamedInAnotherEncodingIsSentUnderItsRealPath)
{
    // The byte E9 is an accented e in Latin-1, but followed by a dot it is not valid UTF-8. Linux
    // file names are plain bytes, so such a file can exist.
    const std::string latin1 = "caf\xe9.txt";
    const fs::path cafe = folder.path() / latin1;
    std::ofstream(cafe) << "espresso";
    list(folder.path());
    // The three bytes EF BF BD are U+FFFD in UTF-8, the sign shown in place of a byte that cannot
    // be decoded.
    ASSERT_EQ(displayed_names(), QStringList{QString::fromUtf8("caf\xef\xbf\xbd.txt")});
    tick(0);
    button("generateButton")->click();
    ASSERT_TRUE(wait_until_done());
    // The text after the arrow is evaluated only when the assertion fails, so boxes[0] is read
    // only when there is one.
    ASSERT_TRUE(boxes.empty()) << boxes[0].body.toStdString();
    ASSERT_NE(app->transfer_view(), nullptr);
    // The path keeps the original byte. Had it been rebuilt from the displayed name, the file
    // would not be found.
    EXPECT_EQ(app->transfer()->file_path, cafe);
    EXPECT_EQ(app->transfer()->file_size(), 8);
    // Announced as valid UTF-8, the bad byte replaced by U+FFFD.
    EXPECT_EQ(app->transfer()->metadata.original_filename, "caf\xef\xbf\xbd.txt");
    EXPECT_EQ(app->transfer()->metadata.transfer_filename, "caf\xef\xbf\xbd.txt");
}

TEST_F(MainWindowTest, OpenedFilesAreListedTickedAndFocused)
{
    folder.write("a.txt", "alpha");
    const fs::path b = folder.write("b.txt", "beta");
    const fs::path c = folder.write("c.txt", "gamma");
    folder.write(".hidden", "secret");
    TempDir other;
    const fs::path elsewhere = other.write("z.txt", "zeta");
    const fs::path missing = folder.path() / "missing.txt";

    // The first file decides the folder and the focus. b.txt is ticked with it; z.txt lies in
    // another folder, missing.txt does not exist and .hidden is not listed, so these three are
    // skipped. c.txt is given twice and is still ticked once. The selection comes back in table
    // order, b before c, whatever order was given.
    home().open_paths({c, b, elsewhere, missing, folder.path() / ".hidden", c});
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(folder.path().string()));
    ASSERT_EQ(table().selected_items().size(), 2u);
    EXPECT_EQ(table().selected_items()[0].name, "b.txt");
    EXPECT_EQ(table().selected_items()[1].name, "c.txt");
    ASSERT_TRUE(table().focused_item());
    EXPECT_EQ(table().focused_item()->name, "c.txt") << "the first given file has the focus";
    EXPECT_EQ(text_of("infoValue_name"), "c.txt");
    ASSERT_EQ(boxes.size(), 1u) << "one warning for everything skipped";
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("home.openSkippedTitle"));
    for (const fs::path& skipped : {elsewhere, missing, folder.path() / ".hidden"}) {
        EXPECT_TRUE(boxes[0].body.contains(QString::fromStdString(skipped.string()))) << skipped;
    }
    EXPECT_FALSE(boxes[0].body.contains("b.txt"));

    // A folder is listed with nothing ticked; paths are taken as given, so a
    // dotted one names the same folder.
    boxes.clear();
    // Goes into the folder, up to its parent and back down by name. The field shows the plain
    // path, so the dots are resolved before the folder is listed.
    home().open_paths({other.path() / "." / ".." / other.path().filename()});
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(other.path().string()));
    EXPECT_EQ(displayed_names(), QStringList{"z.txt"});
    EXPECT_TRUE(table().selected_items().empty());
    EXPECT_TRUE(boxes.empty());

    // Nothing that exists: the listing stays, the paths are named.
    home().open_paths({missing});
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(other.path().string()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].body.contains(QString::fromStdString(missing.string())));
}

TEST_F(MainWindowTest, DroppedFilesOpenLikeFilesGivenOnTheCommandLine)
{
    folder.write("a.txt", "alpha");
    const fs::path b = folder.write("b.txt", "beta");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(b.string()))});

    // A drop is offered to a widget only after it has accepted the drag, so both events are sent
    // in that order, as the platform would.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&home(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&home(), &drop);
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(folder.path().string()));
    ASSERT_EQ(table().selected_items().size(), 1u);
    EXPECT_EQ(table().selected_items()[0].name, "b.txt");
    EXPECT_TRUE(boxes.empty());

    // Text without files is not taken.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QCoreApplication::sendEvent(&home(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// The keys of the home screen, named in the tooltips of their buttons.
TEST_F(MainWindowTest, KeysChooseAFolderAndGenerate)
{
    folder.write("a.txt", "alpha");
    // Shortcuts work in the active window, so the keys are sent only once the window system has
    // confirmed the activation.
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    int chooser_opened = 0;
    const fs::path dir = folder.path();
    set_folder_chooser([&](QWidget*) {
        ++chooser_opened;
        return std::optional<fs::path>(dir);
    });
    // The tree handles keys itself, so giving it the focus shows that the shortcuts still get
    // through.
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(chooser_opened, 1);
    EXPECT_TRUE(button("folderButton")->toolTip().endsWith("(Ctrl+O)")) << button("folderButton")->toolTip().toStdString();

    tick(0);
    EXPECT_TRUE(button("generateButton")->isEnabled());
    EXPECT_TRUE(button("generateButton")->toolTip().endsWith("(Ctrl+Enter)"));
    // This is the Enter key of the number pad, a different key code from the Return that an
    // earlier test sends; both belong to the same shortcut.
    QTest::keyClick(tree(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_NE(progress_dialog(), nullptr) << "Ctrl+Enter generates";
    ASSERT_TRUE(wait_until_done());
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transfer_view() != nullptr; }, 5000));
}

// F1 opens the about box from anywhere in the window; Ctrl+W and Ctrl+Q close.
TEST_F(MainWindowTest, KeysOpenTheAboutBoxAndClose)
{
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_F1);
    QDialog* about = nullptr;
    // The about box is looked up among all top-level windows by being a visible dialog. No other
    // dialog is open at this point, so there is only one candidate.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) about = dialog;
    }
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), get_i18n().tq("header.aboutTitle"));
    about->close();

    // Each key closes its window, so the second one needs a new window to act on.
    for (const Qt::Key key : {Qt::Key_W, Qt::Key_Q}) {
        app.reset();
        app = std::make_unique<TarnfoldApp>();
        app->show();
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
        QTest::keyClick(tree(), key, Qt::ControlModifier);
        EXPECT_FALSE(app->isVisible()) << key;
    }
}

// The folder listed last is listed again at the next start, unless files
// were given or it is gone; it is never a reason for a box.
TEST_F(MainWindowTest, TheLastFolderIsListedAgainAtTheNextStart)
{
    folder.write("a.txt", "alpha");
    list(folder.path());
    // Imitates leaving the program and starting it again: the old window is destroyed before the
    // new one is built, so what carries over has to come from the saved settings. An empty list
    // stands for a start without files, which is when the last folder is listed.
    const auto restart = [this](std::vector<fs::path> paths) {
        app.reset();
        app = std::make_unique<TarnfoldApp>();
        app->show();
        app->open_paths(paths);
    };
    restart({});
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(folder.path().string()));
    EXPECT_EQ(displayed_names(), QStringList{"a.txt"});
    EXPECT_TRUE(table().selected_items().empty());

    TempDir other;
    const fs::path given = other.write("b.txt", "beta");
    restart({given});
    EXPECT_EQ(text_of("folderField"), QString::fromStdString(other.path().string()));

    // The given file made its folder the last one listed. With that folder deleted the table stays
    // empty; it does not fall back to the folder listed before it.
    fs::remove_all(other.path());
    restart({});
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(boxes.empty());
}

// Docks and compositors match the window to its entry by the desktop file
// name (Wayland) and WM_CLASS's class (X11), which Qt takes from the
// application's name.
TEST(DesktopIdentity, TheWindowNamesItsDesktopEntry)
{
    // The application name is global to the test process and is changed by the call below, so it
    // is kept here and put back at the end.
    const QString app_name = QCoreApplication::applicationName();
    set_desktop_identity();
    const fs::path entry = POLLENWICK_DESKTOP_FILE;
    // The desktop file name is set without its extension, so the extension is added before
    // comparing with the real file.
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString() + ".desktop", entry.filename().string());
    std::ifstream in(entry);
    std::string line, wm_class;
    while (std::getline(in, line)) {
        // Takes what follows the equals sign. If the entry has no such line, wm_class stays empty
        // and the comparison with the application's name fails.
        if (line.rfind("StartupWMClass=", 0) == 0) wm_class = line.substr(std::strlen("StartupWMClass="));
    }
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), wm_class);
    QCoreApplication::setApplicationName(app_name);
}

}  // namespace
}  // namespace tarnfold

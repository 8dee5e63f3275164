// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/transfer/transfer_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QMouseEvent>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/qr_decode.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/unprivileged.h"
#include "support/widget_app.h"
#include "tarnfold/i18n.h"
#include "tarnfold/models/preview_result.h"
#include "tarnfold/palette.h"
#include "tarnfold/platform/display_sleep.h"
#include "tarnfold/playback/countdown_player.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/receiver_address.h"
#include "tarnfold/ui/labeled_progress.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/preview_panel.h"
#include "tarnfold/ui/tarnfold_app.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using State = PlaybackState;

const auto* const widget_app = testing::install_widget_app();

struct Box {
    MessageBoxes::Kind kind;
    QString title;
    QString body;
};

// Counts the Escape presses that reach the window, i.e. that no shortcut took.
class EscapeWatcher : public QObject {
public:
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++seen;
        return false;
    }
};

// Records what the screen asks of the display.
struct FakeBlocker : DisplaySleepBlocker {
    explicit FakeBlocker(std::vector<std::string>& calls) : calls(calls) {}
    void block(const QString&) override { calls.push_back("block"); }
    void release() override { calls.push_back("release"); }
    std::vector<std::string>& calls;
};

class TransferWindowTest : public ::testing::Test {
protected:
    std::vector<std::string> display_calls;

    TempDir tmp;
    std::optional<testing::ScopedEnv> tmpdir;
    TempDir folder;
    std::unique_ptr<testing::ManualTimers> timers;
    std::unique_ptr<TarnfoldApp> app;
    std::vector<Box> boxes;
    bool answer = true;

    void SetUp() override
    {
        tmpdir.emplace("TMPDIR", tmp.path().string());
        // Every test starts as a first start would, with the default layout.
        fs::remove(get_i18n().settings_path());
        get_i18n().set_locale("en");
        // The codes are measured for a large screen, whatever the test's own:
        // no hint about small codes unless a test asks for one.
        TransferWindow::set_screen_size_for_tests({3840, 2160});
        // The delays as defined, unless a test gives the screen a refresh rate.
        TransferWindow::set_refresh_rate_for_tests(0.0);
        TransferWindow::forget_save_notice_for_tests();
        MessageBoxes::set_test_handler([this](MessageBoxes::Kind kind, const QString& title, const QString& body) {
            boxes.push_back({kind, title, body});
            return answer;
        });
        timers = std::make_unique<testing::ManualTimers>();
        CountdownPlayer::set_synchronous_for_tests(true);
        TransferWindow::set_display_sleep_factory_for_tests(
            [this] { return std::make_unique<FakeBlocker>(display_calls); });
        app = std::make_unique<TarnfoldApp>();
        app->show();
        // Shortcuts such as Escape act on the active window only.
        app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }

    void TearDown() override
    {
        app.reset();
        timers.reset();
        CountdownPlayer::set_synchronous_for_tests(false);
        TransferWindow::set_display_sleep_factory_for_tests({});
        TransferWindow::set_screen_size_for_tests({});
        TransferWindow::set_refresh_rate_for_tests(std::nullopt);
        MessageBoxes::set_test_handler({});
    }

    // Builds a transfer of `size` random bytes and opens its screen.
    void open(std::size_t size)
    {
        std::mt19937 rng(static_cast<unsigned>(size));
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        PreparedPayload payload{folder.write("data.bin", bytes), "data.bin", false};
        app->show_transfer(app->transfer_service.create(payload), payload);
        ASSERT_NE(app->transfer_view(), nullptr);
    }

    TransferWindow& screen() { return *app->transfer_view(); }
    QPushButton* button(const char* name) { return screen().findChild<QPushButton*>(name); }
    QString text(const char* name) { return screen().findChild<QLabel*>(name)->text(); }
    QComboBox* combo(const char* name) { return screen().findChild<QComboBox*>(name); }
    QWidget* qr_area() { return screen().findChild<QWidget*>("qrArea"); }

    bool play()
    {
        button("startButton")->click();
        return timers->fire_until([this] { return screen().state() == State::Playing; });
    }

    // Runs the timers until the screen shows position `index` (at most one cycle).
    bool play_to(long index)
    {
        const long limit = screen().sequence().length() + 1;
        for (long step = 0; step < limit && screen().index() != index; ++step) {
            if (!timers->fire_until([&, before = screen().index()] { return screen().index() != before; })) break;
        }
        return screen().index() == index;
    }

    // What full screen takes from the screen around the QR area: the strip
    // and the margins, measured on this test's own screen (whose size the
    // codes are then measured for, until the test sets another).
    QSize fullscreen_overhead()
    {
        TransferWindow::set_screen_size_for_tests({});
        if (!play()) return {};
        QApplication::processEvents();
        const QSize overhead = qr_area()->screen()->size() - qr_area()->size();
        button("fsCancelButton")->click();
        return overhead;
    }

    void choose(QComboBox* box, int option)
    {
        box->setCurrentIndex(option);
        Q_EMIT box->activated(option);
    }

    // Runs `check` in every language with the window as large as the common
    // screens let it be, the codes measured for that screen.
    void in_every_language_on_common_screens(const std::function<void()>& check)
    {
        for (const QSize window : {QSize(1366, 768 - 32), QSize(1920, 1080 - 32)}) {
            TransferWindow::set_screen_size_for_tests(window + QSize(0, 32));
            app->resize(window);
            for (const std::string& code : SUPPORTED) {
                SCOPED_TRACE(code + " at " + std::to_string(window.width()));
                get_i18n().set_locale(code);
                app->refresh_locale();
                QApplication::processEvents();
                check();
            }
        }
        get_i18n().set_locale("en");
    }
};

TEST_F(TransferWindowTest, StartRestartAndEscapeFollowTheStateTable)
{
    open(5000);
    EscapeWatcher watcher;
    app->installEventFilter(&watcher);
    EXPECT_EQ(screen().state(), State::Idle);

    // Idle, Escape is not this screen's: the key goes on.
    QTest::keyClick(app.get(), Qt::Key_Escape);
    EXPECT_EQ(watcher.seen, 1);

    button("startButton")->click();
    EXPECT_EQ(screen().state(), State::CountingDown);
    EXPECT_EQ(screen().countdown(), 5);
    EXPECT_TRUE(screen().fullscreen());
    EXPECT_TRUE(app->isFullScreen());
    EXPECT_FALSE(button("startButton")->isEnabled());

    // Start and Restart do nothing while counting down.
    ASSERT_TRUE(timers->fire_until([this] { return screen().countdown() == 4; }));
    button("startButton")->click();
    button("restartButton")->click();
    EXPECT_EQ(screen().countdown(), 4);

    // Escape during the countdown: back to idle, at once, out of full screen,
    // the keyboard on Start again.
    QTest::keyClick(app.get(), Qt::Key_Escape);
    EXPECT_EQ(screen().state(), State::Idle);
    EXPECT_FALSE(app->isFullScreen());
    EXPECT_TRUE(button("startButton")->isEnabled());
    EXPECT_TRUE(button("startButton")->hasFocus());
    EXPECT_EQ(watcher.seen, 1) << "the shortcut took the key";

    // Start again: 5, 4, 3, 2, 1, then START.
    ASSERT_TRUE(play());
    EXPECT_EQ(screen().index(), 0);
    EXPECT_EQ(text("fsCount"), get_i18n().tq("transfer.startLabel"));
    button("startButton")->click();  // ignored while playing
    EXPECT_EQ(screen().state(), State::Playing);

    ASSERT_TRUE(play_to(5));
    button("restartButton")->click();
    EXPECT_EQ(screen().state(), State::CountingDown);
    EXPECT_EQ(screen().index(), 0);
    ASSERT_TRUE(timers->fire_until([this] { return screen().state() == State::Playing; }));
    EXPECT_EQ(screen().index(), 0) << "Restart plays from the start";

    button("fsCancelButton")->click();
    EXPECT_EQ(screen().state(), State::Idle);
    EXPECT_FALSE(screen().fullscreen());
    EXPECT_TRUE(screen().findChild<QWidget*>("idleHost")->isVisible());
    EXPECT_TRUE(boxes.empty());

    // Cancel while idle leaves the screen.
    button("cancelButton")->click();
    EXPECT_EQ(app->transfer_view(), nullptr);
}

TEST_F(TransferWindowTest, TheDisplayStaysAwakeFromStartUntilPlaybackStops)
{
    open(5000);
    EXPECT_TRUE(display_calls.empty());
    button("startButton")->click();
    EXPECT_EQ(display_calls, std::vector<std::string>{"block"});
    ASSERT_TRUE(timers->fire_until([this] { return screen().state() == State::Playing; }));
    button("fsCancelButton")->click();
    EXPECT_EQ(display_calls, (std::vector<std::string>{"block", "release"}));

    // Leaving the screen, and closing the application while playing, let go too.
    ASSERT_TRUE(play());
    display_calls.clear();
    app->close();
    ASSERT_FALSE(display_calls.empty());
    EXPECT_EQ(display_calls.back(), "release");
}

// The number shows the moment Start is pressed; the video's pictures, made
// off the UI thread, take its place as they come.
TEST_F(TransferWindowTest, TheCountdownShowsFiveAtOnceThenTheVideoUnderEachNumber)
{
    open(5000);
    button("startButton")->click();
    auto* number = screen().findChild<QLabel*>("countdownLabel");
    EXPECT_TRUE(number->isVisible());
    EXPECT_EQ(number->text(), "5");

    ASSERT_TRUE(timers->fire_next());  // the screen looks for the first picture
    EXPECT_EQ(screen().countdown(), 5);
    EXPECT_FALSE(number->isVisible()) << "the video's picture replaces the plain number";
    const QImage five = qr_area()->grab().toImage();
    EXPECT_NE(five.pixelColor(2, 2), QColor(SURFACE)) << "the video fills the area";

    ASSERT_TRUE(timers->fire_until([this] { return screen().countdown() == 4; }));
    ASSERT_TRUE(timers->fire_next());
    EXPECT_NE(qr_area()->grab().toImage(), five) << "4 is drawn over the video";

    ASSERT_TRUE(timers->fire_until([this] { return screen().state() == State::Playing; }));
    EXPECT_FALSE(number->isVisible());
}

TEST_F(TransferWindowTest, WhileIdleTheFileToSendIsPreviewed)
{
    // A PNG, previewed as an image once the service answers.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const fs::path png = folder.path() / "photo.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    PreparedPayload payload{png, "photo.png", false};
    app->show_transfer(app->transfer_service.create(payload), payload);
    auto* preview = screen().findChild<PreviewPanel*>("idlePreview");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->info_panel(), nullptr) << "no details card on this screen";
    ASSERT_TRUE(timers->fire_until([&] { return preview->item().has_value(); }, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->result().has_value(); }, 10000));
    EXPECT_EQ(preview->result()->kind, PreviewKind::Image);

    // Playback and back: the same preview, not asked for again.
    ASSERT_TRUE(play());
    button("fsCancelButton")->click();
    EXPECT_TRUE(screen().findChild<QWidget*>("idleHost")->isVisible());
    EXPECT_EQ(preview->result()->kind, PreviewKind::Image);
}

TEST_F(TransferWindowTest, AFileGoneBeforeThePreviewShowsItIsUnavailable)
{
    open(5000);
    fs::remove(app->transfer()->file_path);
    auto* preview = screen().findChild<PreviewPanel*>("idlePreview");
    ASSERT_TRUE(timers->fire_until([&] { return preview->result().has_value(); }, 5));
    EXPECT_EQ(preview->result()->kind, PreviewKind::Unsupported);
    EXPECT_EQ(preview->result()->message, std::string(UNAVAILABLE));
}

TEST_F(TransferWindowTest, SelectorsWhileIdlePaintNothingAndUpdateTheFigures)
{
    open(100'000);
    testing::LogCapture log;
    auto& i18n = get_i18n();
    const QString eta_before = text("etaValue");
    EXPECT_EQ(text("qpsValue"), i18n.tq("transfer.qpsValue", {{"value", 96}}));

    choose(combo("qrCountCombo"), 1);  // 2 per frame
    EXPECT_EQ(screen().qr_count(), 2);
    EXPECT_EQ(text("qpsValue"), i18n.tq("transfer.qpsValue", {{"value", 48}}));
    EXPECT_NE(text("etaValue"), eta_before);
    EXPECT_EQ(screen().index(), 0);
    EXPECT_TRUE(screen().findChild<QWidget*>("idleHost")->isVisible()) << "nothing painted";
    EXPECT_EQ(combo("qrCountCombo")->currentText(), i18n.tq("transfer.qrCountValue", {{"count", 2}}));

    choose(combo("speedCombo"), 0);  // 1 fps
    EXPECT_EQ(screen().fps(), 1);
    EXPECT_EQ(text("qpsValue"), i18n.tq("transfer.qpsValue", {{"value", 2}}));
    EXPECT_EQ(log.messages("tarnfold.playback.playback_controller"),
              (std::vector<QString>{"QR por frame cambiado a 2", "FPS cambiado a 1 frames/s"}));

    // The values in force: nothing changes, nothing is logged.
    log.clear();
    choose(combo("qrCountCombo"), 1);
    choose(combo("speedCombo"), 0);
    EXPECT_TRUE(log.messages("tarnfold.playback.playback_controller").empty());

    // The lists follow the language, and a choice still reads its number.
    i18n.set_locale("fr");
    app->refresh_locale();
    combo("qrCountCombo")->showPopup();
    EXPECT_EQ(combo("qrCountCombo")->itemText(2), i18n.tq("transfer.qrCountValue", {{"count", 4}}));
    combo("qrCountCombo")->hidePopup();
    choose(combo("qrCountCombo"), 2);
    EXPECT_EQ(screen().qr_count(), 4);
    i18n.set_locale("en");
}

TEST_F(TransferWindowTest, AMissingShardHaltsThePlaybackUntilRestart)
{
    open(5000);
    for (const auto& entry : fs::directory_iterator(app->transfer()->shard_dir)) fs::remove(entry.path());
    ASSERT_TRUE(play());  // START needs no shard
    ASSERT_TRUE(timers->fire_next());
    EXPECT_EQ(screen().state(), State::Halted);
    EXPECT_EQ(screen().index(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Error);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("transfer.errorTitle"));
    EXPECT_TRUE(boxes[0].body.startsWith(get_i18n().tq("transfer.errorBody"))) << boxes[0].body.toStdString();
    EXPECT_TRUE(boxes[0].body.contains("No existe el shard 0:")) << "the technical message below it";
    EXPECT_FALSE(timers->fire_next()) << "nothing is armed while halted";
    // Red says it on the strip too, and only here.
    const auto* bar = screen().findChild<LabeledProgress*>("fsProgress");
    EXPECT_EQ(bar->fill(), QColor("#DC2626"));
    EXPECT_EQ(bar->text(), get_i18n().tq("transfer.stepHalted"));

    // Size changes do not end a halt.
    app->resize(app->width() - 100, app->height() - 50);
    QTest::qWait(1);
    EXPECT_EQ(screen().state(), State::Halted);

    button("restartButton")->click();
    EXPECT_EQ(screen().state(), State::CountingDown);
    ASSERT_TRUE(timers->fire_until([this] { return screen().state() != State::CountingDown; }));
    EXPECT_EQ(screen().index(), 0);
}

// The strip names the position and its step, and says how far the cycle
// is: the bar and the figure beside it agree, in time as the time left
// does; every step is blue, and which cycle it is shows once it repeats.
TEST_F(TransferWindowTest, ProgressStripNamesThePositionItsStepAndTheCyclesShare)
{
    open(5000);
    ASSERT_TRUE(play());
    auto& i18n = get_i18n();
    const auto* bar = screen().findChild<LabeledProgress*>("fsProgress");
    ASSERT_NE(bar, nullptr);
    const QColor blue("#2F80ED");
    EXPECT_EQ(bar->text(), i18n.tq("transfer.stepStart"));
    EXPECT_EQ(bar->percent(), 0);
    EXPECT_EQ(text("fsPercent"), "0%");
    EXPECT_EQ(text("fsCycle"), "") << "the first cycle is not counted aloud";

    // START 800 ms, 26 burst positions of 800 ms, 36 grid positions of 41 ms
    // and two ends of 200 ms: 23,476 ms, shown in whole seconds rounded up.
    EXPECT_EQ(text("fsTimeLeft"), i18n.tq("transfer.timeLeft", {{"time", "0:24"}}));

    // Position 4 of the 65 of this cycle, after START, two bursts and one
    // grid position: 2,441 ms shown, 10 % of the cycle, 21,035 ms left.
    ASSERT_TRUE(play_to(4));
    EXPECT_EQ(text("fsCount"), i18n.tq("transfer.frameCount", {{"current", 5}, {"total", 65}}));
    EXPECT_EQ(text("fsTimeLeft"), i18n.tq("transfer.timeLeft", {{"time", "0:22"}}));
    EXPECT_EQ(bar->text(), i18n.tq("transfer.stepPrimary"));
    EXPECT_EQ(bar->percent(), 10);
    EXPECT_EQ(text("fsPercent"), "10%");

    // The steps that end a pass or the cycle are no failure: blue too.
    const std::vector<PlaybackStep>& steps = screen().sequence().steps();
    for (const PlaybackStep& step : steps) {
        if (step.start <= screen().index()) continue;
        ASSERT_TRUE(play_to(step.start));
        SCOPED_TRACE(bar->text().toStdString());
        EXPECT_EQ(bar->fill(), blue);
        EXPECT_EQ(bar->percent(), text("fsPercent").chopped(1).toInt());
    }
    EXPECT_EQ(bar->text(), i18n.tq("transfer.stepEnd"));
    EXPECT_GE(bar->percent(), 99);

    // The cycle starts again: the second is counted, until Restart.
    ASSERT_TRUE(play_to(0));
    EXPECT_EQ(text("fsPercent"), "0%");
    EXPECT_EQ(text("fsCycle"), i18n.tq("transfer.cycleCount", {{"cycle", 2}}));
    button("restartButton")->click();
    ASSERT_TRUE(timers->fire_until([this] { return screen().state() == State::Playing; }));
    EXPECT_EQ(text("fsCycle"), "");
}

// The counter counts the positions of the cycle being played: it never
// passes its total, whichever codes per frame are chosen.
TEST_F(TransferWindowTest, ThePositionCounterNeverPassesItsTotal)
{
    open(5000);
    choose(combo("qrCountCombo"), 0);  // 1 code per frame: the longest cycle
    ASSERT_TRUE(play());
    const long length = screen().sequence().length();
    for (const long index : {1L, length / 2, length - 2}) {
        ASSERT_TRUE(play_to(index));
        EXPECT_EQ(text("fsCount"), get_i18n().tq("transfer.frameCount", {{"current", index + 1}, {"total", length}}));
    }
    ASSERT_TRUE(play_to(0));
    EXPECT_EQ(text("fsCount"), get_i18n().tq("transfer.startLabel")) << "the next cycle starts again";
}

// The bar between the counter and the percentage keeps its place as the
// texts beside it grow ("Frame 9" to "Frame 10", "7%" to "100%").
TEST_F(TransferWindowTest, TheStripsBarDoesNotMoveAsTheTextsChange)
{
    open(5000);
    ASSERT_TRUE(play());
    auto* bar = screen().findChild<LabeledProgress*>("fsProgress");
    QApplication::processEvents();
    const QRect first = bar->geometry();
    for (const long index : {8L, 9L, 30L, 64L}) {
        ASSERT_TRUE(play_to(index));
        QApplication::processEvents();
        EXPECT_EQ(bar->geometry(), first) << "position " << index << ": " << text("fsCount").toStdString();
    }
    // The percentage sits on the strip's grey, not in a white box.
    auto* percent = screen().findChild<QLabel*>("fsPercent");
    const QImage seen = percent->grab().toImage();
    EXPECT_EQ(seen.pixelColor(0, 0), QColor(BG));
}

TEST_F(TransferWindowTest, IdleTextsAreWholeSaidOnceAndInTheSingularForOneBlock)
{
    open(5000);
    QApplication::processEvents();
    auto& i18n = get_i18n();
    int hints = 0;
    for (const QLabel* label : screen().findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == i18n.tq("transfer.pressStart")) ++hints;
    }
    EXPECT_EQ(hints, 1);
    EXPECT_FALSE(text("statusLine").contains("1 blocks")) << text("statusLine").toStdString();
    EXPECT_TRUE(text("statusLine").contains("1 block")) << text("statusLine").toStdString();
    // No placeholder stands where nothing is to be said.
    for (const QLabel* label : screen().findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_NE(label->text(), "—") << label->objectName().toStdString();
        }
    }
}

// The idle status line and the counter during playback give the same
// cycle, the one of the codes per frame chosen.
TEST_F(TransferWindowTest, TheStatusLineAndTheCounterGiveTheSameCycle)
{
    open(100'000);  // four blocks
    std::set<long> lengths;
    for (const int option : {0, 1, 2}) {
        choose(combo("qrCountCombo"), option);
        const long length = screen().sequence().length();
        lengths.insert(length);
        SCOPED_TRACE(std::to_string(screen().qr_count()) + " per frame, " + std::to_string(length) + " positions");
        EXPECT_TRUE(text("statusLine").contains(QStringLiteral(" %1 frames in 4 blocks ").arg(length)))
            << text("statusLine").toStdString();
        ASSERT_TRUE(play());
        ASSERT_TRUE(play_to(3));
        EXPECT_EQ(text("fsCount"), get_i18n().tq("transfer.frameCount", {{"current", 4}, {"total", length}}));
        button("fsCancelButton")->click();
    }
    EXPECT_EQ(lengths.size(), 3u) << "each layout has its own cycle";
}

// The name under the idle preview wraps on whole lines and gets the height
// they need: one line for a short hyphenated name, all four for a long one.
TEST_F(TransferWindowTest, TheIdleNameIsShownWhole)
{
    for (const std::string& name : {std::string("two-pages.pdf"), std::string(170, 'n') + ".bin"}) {
        SCOPED_TRACE(name);
        const fs::path file = folder.write(name, std::string(100, 'x'));
        PreparedPayload payload{file, name, false};
        app->show_transfer(app->transfer_service.create(payload), payload);
        QApplication::processEvents();
        auto* label = screen().findChild<QLabel*>("idleName");
        ASSERT_NE(label, nullptr);
        const QFontMetrics metrics(label->font());
        const int lines = (label->height() + metrics.leading()) / metrics.lineSpacing();
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        if (name.size() < 20) {
            EXPECT_EQ(lines, 1);
            EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
        } else {
            EXPECT_GE(lines, 3);
        }
    }
}

// On a wide window the footer's line starts at the left margin, as every
// other row does, and wraps at its width.
TEST_F(TransferWindowTest, TheFooterLineIsLeftAligned)
{
    open(5000);
    app->resize(2560, 1200);
    QApplication::processEvents();
    auto* line = screen().findChild<QLabel*>("statusLine");
    auto* start = button("startButton");
    EXPECT_EQ(line->mapTo(&screen(), QPoint(0, 0)).x(), start->mapTo(&screen(), QPoint(0, 0)).x());
    EXPECT_EQ(line->width(), 1400) << "it wraps at its own width, not at its shortest";
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
}

// What a phone's decoder finds on the QR area: the whole picture, and each
// grid cell alone (zxing-cpp's search for several codes at once can miss
// one that reads on its own).
std::vector<Bytes> read_area(const QImage& picture, int codes)
{
    std::vector<Bytes> found = testing::decode_codes(picture);
    const GridGeometry grid = grid_geometry(picture.size(), codes);
    for (int slot = 0; slot < codes; ++slot) {
        const QRect cell = grid.cell_rect(slot).adjusted(-QR_SPACING, -QR_SPACING, QR_SPACING, QR_SPACING);
        for (Bytes& packet : testing::decode_codes(picture.copy(cell))) found.push_back(std::move(packet));
    }
    std::sort(found.begin(), found.end(), testing::packet_less);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// The codes on screen decode to the packets of their position, at every
// codes-per-frame choice and a few window sizes.
TEST_F(TransferWindowTest, PaintedCodesDecode)
{
    open(100'000);  // four blocks
    const TransferService& transfers = app->transfer_service;
    const Transfer transfer = *app->transfer();
    struct Case {
        int codes;
        QSize window;
    };
    // Sizes where a code gets at least 2.5 pixels per module.
    const Case cases[] = {{1, {1920, 1080}}, {1, {1280, 720}}, {2, {1920, 1080}}, {2, {1280, 720}},
                          {4, {1920, 1080}}, {4, {2560, 1440}}};
    for (const Case& c : cases) {
        choose(combo("qrCountCombo"), c.codes == 1 ? 0 : c.codes == 2 ? 1 : 2);
        ASSERT_EQ(screen().qr_count(), c.codes);
        ASSERT_TRUE(play());
        app->setGeometry(QRect(QPoint(0, 0), c.window));
        QTest::qWait(1);
        const PlaybackSequence& sequence = screen().sequence();
        // START, an opening burst, two grid positions, a repair position, END.
        const std::vector<long> sample{0, 1, 3, 4, sequence.steps()[6].start, sequence.length() - 1};
        for (const long index : sample) {
            ASSERT_TRUE(play_to(index));
            SCOPED_TRACE("codes " + std::to_string(c.codes) + ", " + std::to_string(c.window.width()) + "x" +
                         std::to_string(c.window.height()) + ", position " + std::to_string(index));
            std::vector<Bytes> wanted;
            const PositionKind kind = sequence.kind_at(index);
            if (kind == PositionKind::Start) {
                wanted = {transfers.build_start_payload(transfer)};
            } else if (kind == PositionKind::End) {
                wanted = {transfers.build_end_payload(transfer)};
            } else {
                for (const ShardRef& slot : sequence.grid_at(index)->slots) {
                    wanted.push_back(transfers.build_shard_payload(transfer, slot.block_index, slot.shard_index).payload);
                }
            }
            std::sort(wanted.begin(), wanted.end(), testing::packet_less);
            wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
            EXPECT_EQ(read_area(qr_area()->grab().toImage(), sequence.is_burst_at(index) ? 1 : c.codes), wanted);
        }
        button("fsCancelButton")->click();
    }
}

TEST_F(TransferWindowTest, OneCodeGridPositionsUseTheCellSizeAndControlCodesTheSoloSize)
{
    open(5000);
    choose(combo("qrCountCombo"), 0);
    ASSERT_TRUE(play());
    const QSize area = qr_area()->size();
    const auto ink_width = [this] {
        const QImage picture = qr_area()->grab().toImage();
        int left = picture.width(), right = -1;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (qGray(picture.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return right - left + 1;
    };
    // SHARD codes are 141 modules across with their quiet zone of 4 on each
    // side, drawn at the size that fits their place.
    const auto without_quiet_zone = [](int place, int modules) {
        const int side = fit_code({modules * QrService::MODULE_PIXELS, modules * QrService::MODULE_PIXELS}, place).side;
        return side - 2 * side * 4 / modules;
    };
    ASSERT_TRUE(play_to(3));  // a primary frame: a 1 x 1 grid
    EXPECT_NEAR(ink_width(), without_quiet_zone(cell_size(area.width(), area.height(), 1), 141), 3);
    ASSERT_TRUE(play_to(screen().sequence().steps()[3].start));  // the closing burst
    EXPECT_NEAR(ink_width(), without_quiet_zone(solo_size(area.width(), area.height()), 141), 3);
}

// The details card gives the module size of the layout in force as full
// screen draws it on the window's screen; under 4 pixels a hint says what to
// do, and the list marks the layouts under 3. The figure follows the QR
// area, which is the screen less what the strip and the margins take by the
// font's metrics: the cases give the area.
TEST_F(TransferWindowTest, TheModuleSizeIsShownWithAHintWhereCodesAreSmall)
{
    open(5000);
    const QSize overhead = fullscreen_overhead();
    auto& i18n = get_i18n();
    auto* hint = screen().findChild<QLabel*>("smallCodesHint");
    ASSERT_NE(hint, nullptr);
    const auto option = [&](int count) { return i18n.tq("transfer.qrCountValue", {{"count", count}}); };
    // The layout's name is kept on one line.
    const QString two_is_safer =
        i18n.tq("transfer.smallCodesSafer", {{"layout", option(2).replace(QLatin1Char(' '), QChar::Nbsp)}});
    struct Case {
        QSize area;
        int codes;
        const char* figure;
        bool hint;
        bool two_is_safer;
        bool four_marked;
    };
    // The areas of 1366 x 768, 1920 x 1080, 1280 x 720 and 3840 x 2160
    // screens with DejaVu Sans.
    const Case cases[] = {
        {{1308, 680}, 4, "2.2", true, true, true},
        {{1308, 680}, 2, "4.0", false, false, true},
        {{1862, 992}, 4, "3.0", true, true, false},
        {{1862, 992}, 1, "6.0", false, false, false},
        {{1222, 632}, 2, "3.8", true, false, true},  // no layout is safer
        {{3782, 2072}, 4, "6.9", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()) + ", " +
                     std::to_string(c.codes) + " codes");
        TransferWindow::set_screen_size_for_tests(c.area + overhead);
        screen().refresh_texts();
        choose(combo("qrCountCombo"), c.codes == 1 ? 0 : c.codes == 2 ? 1 : 2);
        ASSERT_EQ(screen().qr_count(), c.codes) << "a marked option still selects its number";
        EXPECT_EQ(text("moduleSizeValue"), i18n.tq("transfer.moduleSizeValue", {{"value", c.figure}}));
        EXPECT_EQ(hint->isVisible(), c.hint);
        if (c.hint) {
            EXPECT_TRUE(hint->text().startsWith(i18n.tq("transfer.smallCodes"))) << hint->text().toStdString();
            EXPECT_EQ(hint->text().endsWith(two_is_safer), c.two_is_safer) << hint->text().toStdString();
        }
        const QComboBox* box = combo("qrCountCombo");
        EXPECT_EQ(box->itemText(0), option(1));
        EXPECT_EQ(box->itemText(1), option(2));
        const QString four = option(4);
        EXPECT_EQ(box->itemText(2), c.four_marked ? i18n.tq("transfer.qrCountSmall", {{"option", four}}) : four);
    }

    // Spanish writes a decimal comma.
    TransferWindow::set_screen_size_for_tests(QSize(1308, 680) + overhead);
    choose(combo("qrCountCombo"), 2);
    i18n.set_locale("es");
    app->refresh_locale();
    EXPECT_EQ(text("moduleSizeValue"), i18n.tq("transfer.moduleSizeValue", {{"value", "2,2"}}));
    EXPECT_TRUE(hint->text().startsWith(i18n.tq("transfer.smallCodes"))) << hint->text().toStdString();
    i18n.set_locale("en");
}

// On the common screens the window is as large as the screen lets it be;
// in every language the hint, the figure, the selectors and every row of
// the details card must be whole, with the preview keeping its room.
TEST_F(TransferWindowTest, TheHintAndTheFigureAreWholeInEveryLanguage)
{
    open(5000);
    choose(combo("qrCountCombo"), 2);  // 4 per frame: small on both screens
    auto& i18n = get_i18n();
    auto* card = screen().findChild<QWidget*>("detailsCard");
    auto* host = screen().findChild<QWidget*>("idleHost");
    auto* hint = screen().findChild<QLabel*>("smallCodesHint");
    auto* figure = screen().findChild<QLabel*>("moduleSizeValue");
    const auto whole_line = [](const QLabel* label) {
        const QMargins m = label->contentsMargins();
        return label->width() - m.left() - m.right() >= QFontMetrics(label->font()).horizontalAdvance(label->text());
    };
    const auto in = [](const QWidget* inner, const QWidget* outer) {
        return outer->rect().contains(QRect(inner->mapTo(outer, QPoint(0, 0)), inner->size()));
    };
    in_every_language_on_common_screens([&] {
        ASSERT_TRUE(hint->isVisible());
        for (const char* name : {"idleName", "idleHint", "smallCodesHint"}) {
            const auto* label = screen().findChild<QLabel*>(name);
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
            EXPECT_TRUE(in(label, host)) << name << " is cut";
        }
        const QWidget* receiver = screen().findChild<QWidget*>("receiverCard");
        EXPECT_FALSE(QRect(hint->mapTo(host, QPoint(0, 0)), hint->size())
                         .intersects(QRect(receiver->mapTo(host, QPoint(0, 0)), receiver->size())));
        EXPECT_GE(screen().findChild<QWidget*>("idlePreview")->height(), host->height() / 3);

        EXPECT_GE(card->parentWidget()->height(), card->geometry().bottom() + 1) << "the card is cut below";
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            EXPECT_GE(label->height(), label->sizeHint().height()) << label->objectName().toStdString();
        }
        EXPECT_TRUE(whole_line(figure)) << figure->text().toStdString();
        for (const char* caption : {"moduleSizeCaption", "qrCountCaption"}) {
            EXPECT_TRUE(whole_line(screen().findChild<QLabel*>(caption))) << caption;
        }
        // The closed box shows the plain option, which its width holds.
        const QComboBox* box = combo("qrCountCombo");
        QStyleOptionComboBox frame;
        frame.initFrom(box);
        const QRect field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &frame, QStyle::SC_ComboBoxEditField, box);
        EXPECT_GE(field.width(),
                  QFontMetrics(box->font()).horizontalAdvance(i18n.tq("transfer.qrCountValue", {{"count", 4}})));
    });
}

// The figure shown while idle is the one of the codes playback then draws.
TEST_F(TransferWindowTest, TheFigureIsThatOfTheCodesPlaybackDraws)
{
    TransferWindow::set_screen_size_for_tests({});  // this test's own screen
    open(5000);
    for (const int option : {0, 2}) {
        choose(combo("qrCountCombo"), option);
        const QString idle = text("moduleSizeValue");
        ASSERT_TRUE(play());
        QApplication::processEvents();
        ASSERT_EQ(qr_area()->window()->size(), qr_area()->screen()->size()) << "full screen";
        const int modules = QrService().code_modules(HEADER_SIZE + SHARD_SIZE);
        const double drawn = pixels_per_module(qr_area()->size(), screen().qr_count(), modules);
        EXPECT_EQ(idle, get_i18n().tq("transfer.moduleSizeValue",
                                      {{"value", QString::number(std::floor(drawn * 10) / 10, 'f', 1)}}))
            << screen().qr_count() << " codes in " << qr_area()->width() << "x" << qr_area()->height();
        button("fsCancelButton")->click();
    }
}

// The layout chosen is the next transfer's; a first start, or a file
// holding something else, gives the defaults.
TEST_F(TransferWindowTest, TheChosenLayoutIsKeptForTheNextTransfer)
{
    const fs::path settings = get_i18n().settings_path();
    open(5000);
    EXPECT_EQ(screen().qr_count(), DEFAULT_QR_COUNT);
    EXPECT_EQ(screen().fps(), DEFAULT_FPS);
    EXPECT_FALSE(fs::exists(settings)) << "nothing chosen, nothing written";
    choose(combo("qrCountCombo"), 1);  // 2 per frame
    choose(combo("speedCombo"), 7);    // 10 fps
    button("cancelButton")->click();
    ASSERT_EQ(app->transfer_view(), nullptr);

    open(5000);
    EXPECT_EQ(screen().qr_count(), 2);
    EXPECT_EQ(screen().fps(), 10);
    EXPECT_EQ(combo("qrCountCombo")->currentText(), get_i18n().tq("transfer.qrCountValue", {{"count", 2}}));
    EXPECT_EQ(combo("speedCombo")->currentText(), get_i18n().tq("transfer.fps", {{"fps", 10}}));
    EXPECT_EQ(text("qpsValue"), get_i18n().tq("transfer.qpsValue", {{"value", 20}}));

    // What no selector offers, and what is not a number, gives the defaults.
    std::ofstream(settings) << R"({"uiLocale": "en", "qrPerFrame": 3, "framesPerSecond": "10"})";
    open(5000);
    EXPECT_EQ(screen().qr_count(), DEFAULT_QR_COUNT);
    EXPECT_EQ(screen().fps(), DEFAULT_FPS);
}

// A first start takes 2 codes per frame where 4 would have modules under 4
// screen pixels in full screen, 4 elsewhere; a choice once made stays.
TEST_F(TransferWindowTest, AFirstStartTakesTwoCodesWhereFourWouldBeSmall)
{
    const fs::path settings = get_i18n().settings_path();
    struct Case {
        QSize screen;
        const char* saved;  // the settings file, or none
        int codes;
    };
    const Case cases[] = {
        {{1366, 768}, nullptr, 2},
        {{1920, 1080}, nullptr, 2},
        {{2560, 1440}, nullptr, 4},
        {{3840, 2160}, nullptr, 4},
        {{1366, 768}, R"({"qrPerFrame": 4})", 4},
        {{3840, 2160}, R"({"qrPerFrame": 2})", 2},
        {{2560, 1440}, R"({"qrPerFrame": 1, "framesPerSecond": 10})", 1},
        {{1366, 768}, R"({"qrPerFrame": 3})", 2},  // no choice of the selector's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()) + ", " +
                     (c.saved ? c.saved : "first start"));
        fs::remove(settings);
        fs::create_directories(settings.parent_path());
        if (c.saved) std::ofstream(settings) << c.saved;
        TransferWindow::set_screen_size_for_tests(c.screen);
        open(5000);
        EXPECT_EQ(screen().qr_count(), c.codes);
        EXPECT_EQ(fs::exists(settings), c.saved != nullptr) << "opening the screen writes nothing";
    }
}

// Idle, the screen shows where phones get the receiver: a code a camera app
// opens and the address as text, the build's or the settings file's.
TEST_F(TransferWindowTest, TheIdleScreenOffersTheReceiversAddress)
{
    const fs::path settings = get_i18n().settings_path();
    const std::string built = POLLENWICK_RECEIVER_URL;
    const std::string long_copy = "https://files.example.org/" + std::string(200, 'r') + "/receive";
    struct Case {
        const char* label;
        std::optional<std::string> settings;
        std::string shown;
    };
    const Case cases[] = {
        {"the build's address", std::nullopt, built},
        {"an organisation's copy", R"({"receiverUrl": "https://files.example.org/pollenwick/"})",
         "https://files.example.org/pollenwick/"},
        {"a long address, wrapped", R"({"receiverUrl": ")" + long_copy + R"("})", long_copy},
        {"a script instead of an address", R"x({"receiverUrl": "javascript:alert(1)"})x", built},
        {"not text", R"({"receiverUrl": 1})", built},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(settings);
        fs::create_directories(settings.parent_path());
        if (c.settings) std::ofstream(settings) << *c.settings;
        open(5000);
        QApplication::processEvents();

        auto* address = screen().findChild<QTextEdit*>("receiverAddress");
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->toPlainText().toStdString(), c.shown);
        EXPECT_TRUE(address->isReadOnly());
        EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse) << "it can be copied";
        EXPECT_LE(address->document()->size().height(), address->height()) << "every line of it shows";
        EXPECT_EQ(text("receiverHint"), get_i18n().tq("transfer.receiverHint"));

        // A plain code with its quiet zone, large enough for a camera app.
        auto* code = screen().findChild<QLabel*>("receiverCode");
        ASSERT_TRUE(code->isVisible());
        const QImage image = code->pixmap().toImage();
        const int modules = QrService().code_modules(c.shown.size());
        const int per_module = image.width() / modules;
        EXPECT_GE(image.width(), 120);
        EXPECT_EQ(image.width(), modules * per_module) << "whole modules";
        int first_dark = image.width();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) first_dark = std::min({first_dark, x, y});
            }
        }
        EXPECT_EQ(first_dark, QrService::QUIET_ZONE_MODULES * per_module);

        // What a phone sees of the idle view reads back as the address alone.
        const QImage seen = screen().findChild<QWidget*>("idleHost")->grab().toImage();
        EXPECT_EQ(testing::decode_codes(seen), std::vector<Bytes>{Bytes(c.shown.begin(), c.shown.end())});
    }
}

// Full screen is for the transfer's codes only.
TEST_F(TransferWindowTest, TheReceiversCodeIsShownOnlyWhileIdle)
{
    open(5000);
    auto* card = screen().findChild<QWidget*>("receiverCard");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    const std::string url = default_receiver_url();
    const Bytes address(url.begin(), url.end());

    button("startButton")->click();
    EXPECT_FALSE(card->isVisible()) << "counting down";
    ASSERT_TRUE(timers->fire_until([this] { return screen().state() == State::Playing; }));
    for (const long index : {0L, 3L, static_cast<long>(screen().sequence().length()) - 1}) {
        ASSERT_TRUE(play_to(index));
        EXPECT_FALSE(card->isVisible()) << "position " << index;
        const std::vector<Bytes> seen = testing::decode_codes(qr_area()->grab().toImage());
        EXPECT_FALSE(seen.empty());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), address), 0) << "position " << index;
    }
    button("fsCancelButton")->click();
    EXPECT_TRUE(card->isVisible());
}

// Beside the preview, on the common screens and in every language: the
// code, the hint and the address whole, the preview keeping most of the area.
TEST_F(TransferWindowTest, TheReceiversCardIsWholeBesideThePreview)
{
    open(5000);
    auto& i18n = get_i18n();
    auto* host = screen().findChild<QWidget*>("idleHost");
    auto* card = screen().findChild<QWidget*>("receiverCard");
    auto* hint = screen().findChild<QLabel*>("receiverHint");
    auto* code = screen().findChild<QLabel*>("receiverCode");
    auto* preview = screen().findChild<QWidget*>("idlePreview");
    in_every_language_on_common_screens([&] {
        EXPECT_EQ(hint->text(), i18n.tq("transfer.receiverHint"));
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << hint->text().toStdString();
        EXPECT_GE(code->width(), code->pixmap().width());
        EXPECT_GE(code->height(), code->pixmap().height());
        const QRect in_host(card->mapTo(host, QPoint(0, 0)), card->size());
        EXPECT_TRUE(host->rect().contains(in_host)) << "the card is cut";
        const QRect shown(preview->mapTo(host, QPoint(0, 0)), preview->size());
        EXPECT_FALSE(shown.intersects(in_host));
        EXPECT_GE(shown.width(), host->width() / 2);
    });
}

// A choice that cannot be saved applies all the same; the user hears it
// once a run, the log every time.
TEST_F(TransferWindowTest, AChoiceThatCannotBeSavedStillAppliesAndIsSaidOnce)
{
    const fs::path settings = get_i18n().settings_path();
    fs::create_directories(settings);  // a folder where the file should be
    open(5000);
    testing::LogCapture log;
    choose(combo("qrCountCombo"), 0);
    EXPECT_EQ(screen().qr_count(), 1);
    EXPECT_EQ(text("qpsValue"), get_i18n().tq("transfer.qpsValue", {{"value", 24}}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("transfer.layoutNotSavedTitle"));
    EXPECT_TRUE(boxes[0].body.startsWith(get_i18n().tq("transfer.layoutNotSavedBody", {{"details", ""}})))
        << boxes[0].body.toStdString();
    EXPECT_TRUE(boxes[0].body.contains(QString::fromStdString(settings.string()))) << boxes[0].body.toStdString();

    choose(combo("speedCombo"), 0);
    EXPECT_EQ(screen().fps(), 1);
    EXPECT_EQ(boxes.size(), 1u) << "said once";
    const std::vector<QString> lines = log.messages("tarnfold.ui.transfer_window");
    ASSERT_EQ(lines.size(), 2u);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("No se pudo guardar la disposición elegida en " +
                                    QString::fromStdString(settings.string())))
            << line.toStdString();
    }
    ASSERT_TRUE(play()) << "the screen goes on";
    fs::remove_all(settings);
}

// Root writes in any folder, so a read-only one bites an ordinary user
// only: the whole process becomes one for a while, all its threads with it
// (a forked copy of a Qt program with threads would not be safe).
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (root_) {
            EXPECT_EQ(::setegid(testing::UNPRIVILEGED_ID), 0);
            EXPECT_EQ(::seteuid(testing::UNPRIVILEGED_ID), 0);
        }
    }
    ~AsOrdinaryUser()
    {
        if (root_) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    bool root_ = ::geteuid() == 0;
};

TEST_F(TransferWindowTest, ASettingsFolderThatBecomesReadOnlyIsSaidOnce)
{
    const fs::path settings = get_i18n().settings_path();
    const fs::path folder = settings.parent_path();
    open(5000);
    choose(combo("qrCountCombo"), 1);
    const std::string saved = testing::read_text(settings);
    ASSERT_NE(saved.find("\"qrPerFrame\": 2"), std::string::npos);

    // The user's own folder, which it can reach and read but no longer write
    // in (root's supplementary groups stay: the home is searched as a group).
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? testing::UNPRIVILEGED_ID : ::geteuid();
    const gid_t group = root ? testing::UNPRIVILEGED_ID : ::getegid();
    for (const fs::path& path : {folder, settings}) ASSERT_EQ(::chown(path.c_str(), user, group), 0);
    const fs::perms search = fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(folder.parent_path(), search, fs::perm_options::add);
    fs::permissions(folder, fs::perms(0555));
    {
        AsOrdinaryUser ordinary;
        choose(combo("speedCombo"), 0);
        choose(combo("qrCountCombo"), 0);
    }
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(folder.parent_path(), search, fs::perm_options::remove);
    for (const fs::path& path : {folder, settings}) EXPECT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);

    EXPECT_EQ(screen().fps(), 1);
    EXPECT_EQ(screen().qr_count(), 1);
    ASSERT_EQ(boxes.size(), 1u) << "once for both choices";
    EXPECT_EQ(boxes[0].title, get_i18n().tq("transfer.layoutNotSavedTitle"));
    // Its temporary file is what could not be made: the folder was read.
    EXPECT_TRUE(boxes[0].body.contains(QString::fromStdString(settings.string() + ".")) &&
                boxes[0].body.contains(QStringLiteral(".tmp]")))
        << boxes[0].body.toStdString();
    EXPECT_EQ(testing::read_text(settings), saved);
    EXPECT_EQ(testing::entries_of(folder), std::vector<fs::path>{settings});
}

// Over the codes the pointer may hide a module: it goes while they play
// and comes back with a move, for a while.
TEST_F(TransferWindowTest, ThePointerLeavesTheCodesWhileTheyPlay)
{
    open(5000);
    ASSERT_TRUE(play());
    QApplication::processEvents();
    EXPECT_EQ(qr_area()->cursor().shape(), Qt::BlankCursor);
    const QPointF centre(qr_area()->rect().center());
    QMouseEvent moved(QEvent::MouseMove, centre, qr_area()->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(qr_area(), &moved);
    EXPECT_NE(qr_area()->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(timers->fire_until([this] { return qr_area()->cursor().shape() == Qt::BlankCursor; }));
    button("fsCancelButton")->click();
    EXPECT_NE(qr_area()->cursor().shape(), Qt::BlankCursor);
}

// F11 makes the window full screen and back, as in other programs; F5
// plays from the start, and Start has the keyboard when the screen opens.
TEST_F(TransferWindowTest, KeysToggleFullScreenAndPlayFromTheStart)
{
    open(5000);
    EXPECT_TRUE(button("startButton")->hasFocus());
    QTest::keyClick(app.get(), Qt::Key_F11);
    EXPECT_TRUE(app->windowState() & Qt::WindowFullScreen);
    QTest::keyClick(app.get(), Qt::Key_F11);
    EXPECT_FALSE(app->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(screen().state(), State::Idle);
    QTest::keyClick(app.get(), Qt::Key_F5);
    EXPECT_NE(screen().state(), State::Idle);
}

// On a 60 Hz screen a position lasts 3 refreshes at least: speeds above 20
// say what they are shown at, a first start takes 20, and the figures count
// what the screen shows. A speed chosen is kept.
TEST_F(TransferWindowTest, TheSpeedsSayWhatThisScreenShows)
{
    TransferWindow::set_refresh_rate_for_tests(60.0);
    open(5000);
    EXPECT_EQ(screen().fps(), 20);
    EXPECT_EQ(screen().qr_count(), 4);
    EXPECT_EQ(text("qpsValue"), "80 codes/s");
    const auto option = [&](int fps) {
        const auto at = std::find(FPS_OPTIONS.begin(), FPS_OPTIONS.end(), fps) - FPS_OPTIONS.begin();
        return combo("speedCombo")->itemText(static_cast<int>(at)).toStdString();
    };
    EXPECT_EQ(option(24), "24 fps — shown as 20 on this screen");
    EXPECT_EQ(option(20), "20 fps");
    EXPECT_EQ(option(15), "15 fps");
    EXPECT_EQ(option(8), "8 fps") << "slow speeds are held as near as refreshes allow, unmarked";

    choose(combo("speedCombo"), static_cast<int>(FPS_OPTIONS.size()) - 1);
    EXPECT_EQ(screen().fps(), 24);
    EXPECT_EQ(text("qpsValue"), "80 codes/s") << "24 is shown at 20 here";
    get_i18n().set_locale("es");
    app->refresh_locale();
    EXPECT_EQ(option(24), "24 fps — se muestra a 20 en esta pantalla");
    get_i18n().set_locale("en");

    // The next transfer starts at the speed chosen, on this screen too.
    app->show_main();
    open(5000);
    EXPECT_EQ(screen().fps(), 24);
    TransferWindow::set_refresh_rate_for_tests(144.0);
    app->show_main();
    fs::remove(get_i18n().settings_path());
    open(5000);
    EXPECT_EQ(screen().fps(), 24) << "144 Hz holds 24 evenly";
    EXPECT_EQ(option(24), "24 fps");
}

// A phone may be halfway through the codes: closing then waits for a yes.
TEST_F(TransferWindowTest, ClosingWhileTheCodesPlayAsksFirst)
{
    open(5000);
    ASSERT_TRUE(play());
    answer = false;
    app->close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBoxes::Kind::Question);
    EXPECT_EQ(boxes[0].title, get_i18n().tq("transfer.closeTitle"));
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(screen().state(), State::Playing);

    button("fsCancelButton")->click();
    boxes.clear();
    app->close();
    EXPECT_TRUE(boxes.empty()) << "nothing plays: no question";
    EXPECT_FALSE(app->isVisible());
}

}  // namespace
}  // namespace tarnfold

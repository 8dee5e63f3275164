// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/preview_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <cmath>
#include <deque>
#include <memory>

#include "support/widget_app.h"
#include "tarnfold/i18n.h"
#include "tarnfold/ui/file_info_panel.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"

namespace tarnfold {
namespace {

// The initialiser calls install_widget_app() as the program starts up, ahead of the test bodies,
// because a QWidget can't be built without a QApplication.
const auto* const app_environment = testing::install_widget_app();

// Builds an item from the path alone, with a fixed size. The order of the assignments matters:
// kind and type_label are worked out from the extension, so that has to be filled in first.
// "/data/report.pdf" gives the name "report.pdf".
FileItem item_for(const std::string& path)
{
    FileItem item;
    item.path = path;
    item.name = std::filesystem::path(path).filename().string();
    item.size = 1234;
    item.extension = file_extension(item.path);
    item.kind = classify_extension(item.extension);
    item.type_label = type_label_for(item.extension);
    return item;
}

QImage picture(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

PreviewResult result_of(PreviewKind kind, QImage image = {})
{
    PreviewResult result;
    result.request_id = 1;
    result.path = "/data/file";
    result.kind = kind;
    // The size is read before the image is moved from; after the move the local image could no
    // longer be relied on for it. With the default null image both dimensions come out as 0.
    result.page_width = image.width();
    result.page_height = image.height();
    result.image = std::move(image);
    return result;
}

// The index counts from 0, while the label on screen counts from 1: index 0 of 3 reads "Page 1 of
// 3". The zoom of 1.5 differs from the panel's own starting zoom of 1.0, so a page request shows
// which of the two it carries.
PreviewResult pdf_page(int index, int count, QImage image)
{
    PreviewResult result = result_of(PreviewKind::Pdf, std::move(image));
    result.page_index = index;
    result.page_count = count;
    result.zoom = 1.5;
    return result;
}

// One call of the panel's page callback, kept so that tests can check what was asked for.
struct PageRequest {
    std::filesystem::path path;
    int page;
    double zoom;
};

// Drives a real PreviewPanel with its timing under the test's control. Draws the panel schedules
// go into pending_ and wait until settle() runs them, while scaling happens inline, so after
// settle() the widgets and pixels can be checked at once. Widgets are looked up by object name
// through panel_, so the helpers follow along when a test replaces the panel.
class PreviewPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The locale is set before the panel is built because the tests compare against English
        // texts. It is shared state outside the fixture, so TearDown() puts it back after a test
        // that ends in another language.
        get_i18n().set_locale("en");
        panel_ = make_panel(true);
    }
    void TearDown() override { get_i18n().set_locale("en"); }

    std::unique_ptr<PreviewPanel> make_panel(bool show_info)
    {
        auto panel = std::make_unique<PreviewPanel>(
            nullptr, font_family(),
            [this](const FileItem& item, int page, double zoom) { requests_.push_back({item.path, page, zoom}); },
            show_info);
        // The first draw waits for the test; pictures are rescaled at once.
        panel->set_schedule([this](int delay_ms, std::function<void()> task) {
            // Nothing is timed here: the delay is only noted down and the task waits in the queue,
            // which lets a test look at the panel between a result and its draw.
            delays_.push_back(delay_ms);
            pending_.push_back(std::move(task));
        });
        panel->set_scaler([](std::function<QImage()> work, std::function<void(QImage)> done) { done(work()); });
        panel->resize(618, 800);
        panel->show();
        // settle() works on the queue and the application's events, not on panel_, so it can run
        // here before the caller has stored the new panel.
        settle();
        return panel;
    }

    // Lays out what changed and runs the deferred draws.
    void settle()
    {
        // Layout events go first, so the draws that follow find the canvas at its new size.
        QApplication::processEvents();
        while (!pending_.empty()) {
            // The task leaves the queue before it runs. If it schedules another draw, that one
            // joins the end and is run by this same loop.
            auto task = std::move(pending_.front());
            pending_.pop_front();
            task();
        }
    }

    // Makes the canvas, which must be in view, exactly `width` wide.
    void canvas_width(int width)
    {

        // Changes the panel by the difference the canvas needs: a canvas of 580 that should be 600
        // widens the panel by 20. This relies on the space beside the canvas staying the same,
        // which the assertion below confirms.
        panel_->resize(panel_->width() + width - canvas()->width(), panel_->height());
        settle();
        // A failed ASSERT here leaves this helper but not the calling test, which carries on with
        // the failure recorded.
        ASSERT_EQ(canvas()->width(), width);
    }

    template <typename T>
    T* find(const char* name) const
    {
        // The search covers all descendants and gives null when no child has both this type and
        // this name.
        return panel_->findChild<T*>(QString::fromLatin1(name));
    }
    QLabel* status() const { return find<QLabel>("status"); }
    QWidget* canvas() const { return find<QWidget>("canvas"); }
    QPlainTextEdit* text() const { return find<QPlainTextEdit>("text"); }
    QTreeWidget* table() const { return find<QTreeWidget>("table"); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }

    // The one view in the card's body.
    QWidget* shown_view() const
    {
        // Stays null when none of the four views is visible. isVisible() also depends on the
        // parents, so the panel itself must have been shown.
        QWidget* shown = nullptr;
        for (QWidget* view : {static_cast<QWidget*>(status()), canvas(), static_cast<QWidget*>(text()),
                              static_cast<QWidget*>(table())}) {
            if (view->isVisible()) {
                // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function
                // that returns a value.
                EXPECT_EQ(shown, nullptr) << "two views at once";
                shown = view;
            }
        }
        return shown;
    }

    // Names come in the order of the toolbar's children, so tests can compare the buttons'
    // sequence as well as their presence. A button waiting for deferred deletion is still a child
    // and would still be listed.
    QStringList toolbar_buttons() const
    {
        QStringList names;
        for (QPushButton* b : find<QWidget>("toolbar")->findChildren<QPushButton*>()) names << b->objectName();
        return names;
    }

    void click(const char* name)
    {
        QPushButton* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        // QPushButton::click() does nothing on a disabled button, so a test may click one and
        // check that nothing happened. The pointer isn't used after this, since the click may
        // cause the toolbar to be rebuilt.
        b->click();
        settle();
    }

    // Sends press, move and release straight to the canvas, so the points may lie far outside it.
    // As in real Qt events, the move names no button of its own but reports the left one as held,
    // and the release reports none held. It doesn't settle, so a test that needs queued draws must
    // do that itself.
    void drag(QPoint from, QPoint to)
    {
        QWidget* target = canvas();
        QMouseEvent press(QEvent::MouseButtonPress, from, target->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, target->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    QImage canvas_pixels() const { return canvas()->grab().toImage(); }

    std::unique_ptr<PreviewPanel> panel_;
    std::vector<PageRequest> requests_;
    // Collected from the building of the panel onwards and not cleared in between, so comparing
    // the whole vector also proves that nothing else was scheduled.
    std::vector<int> delays_;
    // Tasks run in the order they were scheduled, and only from settle().
    std::deque<std::function<void()>> pending_;
    const FileItem pdf_item_ = item_for("/data/report.pdf");
    const FileItem image_item_ = item_for("/data/photo.png");
};

TEST_F(PreviewPanelTest, EmptyLoadingAndBackToEmpty)
{
    QLabel* name = panel_->findChild<QLabel*>("infoValue_name");
    ASSERT_NE(name, nullptr) << "the details card is shown";
    EXPECT_EQ(shown_view(), status());
    EXPECT_EQ(status()->text(), "Select a file to preview it.");
    EXPECT_EQ(name->text(), "—");

    panel_->show_loading(pdf_item_);
    settle();
    EXPECT_EQ(status()->text(), "Loading preview…");
    EXPECT_EQ(name->text(), "report.pdf");
    EXPECT_TRUE(toolbar_buttons().isEmpty());

    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(100, 100)));
    // The panel is emptied before settle(), so any draw queued for the page runs when the page is
    // already gone. It must not bring the canvas or the toolbar back.
    panel_->show_empty();
    settle();
    EXPECT_EQ(shown_view(), status());
    EXPECT_EQ(status()->text(), "Select a file to preview it.");
    EXPECT_EQ(name->text(), "—");
    EXPECT_TRUE(toolbar_buttons().isEmpty());
    EXPECT_FALSE(panel_->item());
}

// Status texts use the panel's width up to their wrap width: one line each.
TEST_F(PreviewPanelTest, StatusTextsAreNotBrokenEarly)
{
    panel_->show_loading(image_item_);
    settle();
    const QFontMetrics metrics(status()->font());
    EXPECT_GE(status()->width(), metrics.horizontalAdvance(status()->text())) << status()->text().toStdString();
    // Text broken over two lines would need at least two line spacings, so a smaller height means
    // a single line.
    EXPECT_LT(status()->height(), 2 * metrics.lineSpacing());
    panel_->show_result(image_item_, result_of(PreviewKind::Unsupported));
    settle();
    EXPECT_EQ(status()->text(), get_i18n().tq("preview.unavailable"));
    EXPECT_GE(status()->width(), metrics.horizontalAdvance(status()->text())) << status()->text().toStdString();
    EXPECT_LT(status()->height(), 2 * metrics.lineSpacing());
}

TEST_F(PreviewPanelTest, ResultsWithoutAPictureShowTextOrAStatus)
{
    const auto with = [](PreviewKind kind, auto&& fill) {
        PreviewResult r = result_of(kind);
        fill(r);
        return r;
    };
    const auto none = [](PreviewResult&) {};
    const struct {
        const char* label;
        PreviewResult result;
        bool as_text;
        QString shown;
    } cases[] = {
        {"error", with(PreviewKind::Error, [](PreviewResult& r) { r.message = SOFT_ERROR; }), false,
         "The preview could not be generated."},
        {"unsupported", with(PreviewKind::Unsupported, [](PreviewResult& r) { r.message = UNAVAILABLE; }), false,
         "Preview not available"},
        {"unknown message", with(PreviewKind::Error, [](PreviewResult& r) { r.message = "Disco lleno"; }), false,
         "Disco lleno"},
        {"pdf without picture", result_of(PreviewKind::Pdf), false, "Preview not available"},
        {"old workbook without picture", result_of(PreviewKind::Xls), false, "Preview not available"},
        {"unsupported with picture", result_of(PreviewKind::Unsupported, picture(10, 10)), false,
         "Preview not available"},
        {"error with picture", with(PreviewKind::Error, [](PreviewResult& r) {
             r.image = picture(10, 10);
             r.message = SOFT_ERROR;
         }), false, "The preview could not be generated."},
        {"empty document", with(PreviewKind::Docx, [](PreviewResult& r) { r.text = EMPTY_DOCUMENT_TEXT; }), true,
         "(Document has no text)"},
        {"document text", with(PreviewKind::Docx, [](PreviewResult& r) { r.text = "Hola\n\nmundo"; }), true,
         "Hola\n\nmundo"},
        {"document without text", with(PreviewKind::Docx, none), true, "Preview not available"},
        {"empty slide", with(PreviewKind::Pptx, [](PreviewResult& r) { r.text = EMPTY_SLIDE_TEXT; }), true,
         "(Slide has no text)"},
        {"zip names", with(PreviewKind::Zip, [](PreviewResult& r) { r.zip_names = {"a.txt", "dir/"}; }), true,
         "a.txt\ndir/"},
        {"empty zip", with(PreviewKind::Zip, none), true, "(Empty ZIP archive)"},
    };
    // The same panel takes the cases one after another, so each also checks that the view and text
    // of the case before it have been replaced.
    for (const auto& c : cases) {
        panel_->show_result(pdf_item_, c.result);
        settle();
        if (c.as_text) {
            EXPECT_EQ(shown_view(), text()) << c.label;
            EXPECT_EQ(text()->toPlainText(), c.shown) << c.label;
            EXPECT_TRUE(text()->isReadOnly()) << c.label;
        } else {
            EXPECT_EQ(shown_view(), status()) << c.label;
            EXPECT_EQ(status()->text(), c.shown) << c.label;
        }
        EXPECT_TRUE(toolbar_buttons().isEmpty()) << c.label;
    }
}

TEST_F(PreviewPanelTest, APictureIsShownBeforeTheTextTableOrListing)
{
    for (const PreviewKind kind : {PreviewKind::Image, PreviewKind::Docx, PreviewKind::Xlsx, PreviewKind::Xls,
                                   PreviewKind::Pptx, PreviewKind::Ppt, PreviewKind::Zip}) {
        SCOPED_TRACE(kind);
        // Text, table and names are all filled in together, so whichever of them a kind would
        // otherwise use is there to compete with the picture.
        PreviewResult r = result_of(kind, picture(40, 30));
        r.text = "Hola";
        r.table = PreviewTable{{"a"}};
        r.zip_names = {"a.txt"};
        panel_->show_result(image_item_, r);
        settle();
        EXPECT_EQ(shown_view(), canvas());
        EXPECT_EQ(toolbar_buttons(), (QStringList{"zoomOut", "zoomIn", "fit"}));
    }
}

TEST_F(PreviewPanelTest, SpreadsheetRowsFillTenColumns)
{
    PreviewResult r = result_of(PreviewKind::Xlsx);
    // One row is shorter than the ten columns and one is longer. The missing cells of the first
    // must read as empty, and the second is cut after "10", leaving "11" and "12" without a
    // column.
    r.table = PreviewTable{{"a", "b", "c"}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}};
    panel_->show_result(item_for("/data/book.xlsx"), r);
    settle();
    ASSERT_EQ(shown_view(), table());
    ASSERT_EQ(table()->columnCount(), 10);
    QStringList headings;
    for (int c = 0; c < 10; ++c) headings << table()->headerItem()->text(c);
    EXPECT_EQ(headings, (QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}));
    ASSERT_EQ(table()->topLevelItemCount(), 2);
    EXPECT_EQ(table()->topLevelItem(0)->text(2), "c");
    EXPECT_EQ(table()->topLevelItem(0)->text(3), "");
    EXPECT_EQ(table()->topLevelItem(1)->text(9), "10");
    EXPECT_EQ(table()->selectionMode(), QAbstractItemView::NoSelection);

    // A table result replaces the rows of the previous one; none at all gives none.
    panel_->show_result(item_for("/data/book.xlsx"), result_of(PreviewKind::Xlsx));
    settle();
    EXPECT_EQ(table()->topLevelItemCount(), 0);
}

TEST_F(PreviewPanelTest, SmallPictureIsShownAtItsSizeCentredAndStill)
{
    panel_->show_loading(image_item_);
    panel_->show_result(image_item_, result_of(PreviewKind::Image, picture(100, 80)));
    // Exactly one draw has been scheduled since the panel was built: neither building it nor
    // show_loading() asked for one.
    EXPECT_EQ(delays_, std::vector<int>{16});
    EXPECT_EQ(panel_->display_size(), QSize(0, 0));  // drawn only once the canvas is laid out
    settle();
    EXPECT_EQ(shown_view(), canvas());
    // A width of 600 makes the pixel columns below exact: (600 - 100) / 2 = 250, so the picture
    // covers columns 250 to 349 and its neighbours at 249 and 350 must be background.
    canvas_width(600);
    EXPECT_EQ(toolbar_buttons(), (QStringList{"zoomOut", "zoomIn", "fit"}));
    EXPECT_TRUE(panel_->fit_mode());
    EXPECT_EQ(panel_->display_size(), QSize(100, 80));
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.0);

    const QImage pixels = canvas_pixels();
    const int top = (canvas()->height() - 80) / 2;
    EXPECT_EQ(pixels.pixelColor(250, top + 40), QColor(Qt::red));
    EXPECT_EQ(pixels.pixelColor(349, top + 40), QColor(Qt::red));
    EXPECT_NE(pixels.pixelColor(249, top + 40), QColor(Qt::red));
    EXPECT_NE(pixels.pixelColor(350, top + 40), QColor(Qt::red));

    // A picture that fits has nowhere to be moved to, so there is no move cursor and the drag
    // below leaves the offset at zero.
    EXPECT_FALSE(canvas()->testAttribute(Qt::WA_SetCursor));
    drag({300, 300}, {100, 100});
    EXPECT_EQ(panel_->pan(), QPointF(0, 0));
}

TEST_F(PreviewPanelTest, ZoomStopsAtItsLimits)
{
    panel_->show_result(image_item_, result_of(PreviewKind::Image, picture(40, 30)));
    settle();
    // A step is a factor of 1.25. From 1.0, nine steps reach about 7.45 and the tenth would pass
    // 8.0, so the other clicks press against the limit. At 8.0 the 40 x 30 picture measures 320 x
    // 240.
    for (int i = 0; i < 20; ++i) click("zoomIn");
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 8.0);
    EXPECT_FALSE(panel_->fit_mode());
    EXPECT_EQ(panel_->display_size(), QSize(320, 240));
    // From 8.0 down to 0.2 is a factor of 40, which takes 17 steps of 1.25, so 30 clicks are more
    // than enough to reach the lower limit.
    for (int i = 0; i < 30; ++i) click("zoomOut");
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 0.2);
    EXPECT_EQ(panel_->display_size(), QSize(8, 6));
    click("fit");
    EXPECT_TRUE(panel_->fit_mode());
    // Fit brings this picture to 1.0 and no further, because a picture smaller than the canvas
    // isn't enlarged.
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.0);
}

// A large page zoomed to the most: only what the canvas shows, and half a
// canvas around it, is ever scaled, so memory stays bounded whatever the
// page; panning to a far edge scales the part that comes into view.
TEST_F(PreviewPanelTest, ZoomingScalesOnlyWhatCanBeSeen)
{
    std::vector<QSize> scaled;
    // Replaces the fixture's scaler with one that also notes the size of what it produced. It
    // still runs inline, so the sizes are complete once the clicks have settled.
    panel_->set_scaler([&](std::function<QImage()> work, std::function<void(QImage)> done) {
        const QImage result = work();
        scaled.push_back(result.size());
        done(result);
    });
    QImage page(4000, 3000, QImage::Format_RGB888);  // left half red, right half blue
    page.fill(Qt::blue);
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < 2000; ++x) page.setPixelColor(x, y, Qt::red);
    }
    panel_->show_result(image_item_, result_of(PreviewKind::Image, page));
    settle();
    for (int i = 0; i < 20; ++i) click("zoomIn");
    ASSERT_DOUBLE_EQ(panel_->image_zoom(), 8.0);
    // 4000 x 8 by 3000 x 8. Scaled as a whole at three bytes a pixel, this would take about 2.3
    // GB.
    EXPECT_EQ(panel_->display_size(), QSize(32000, 24000));
    // Half a canvas on either side makes twice the canvas in each direction; the bound allows 16
    // px on top of that.
    const QSize room = canvas()->size() * 2 + QSize(16, 16);
    for (const QSize& size : scaled) {
        EXPECT_LE(size.width(), room.width());
        EXPECT_LE(size.height(), room.height());
    }
    const int row = canvas()->height() / 2;
    // Zooming by button keeps the middle of the page in the middle of the canvas, so the two
    // halves still meet there. Sampling 10 px to either side keeps clear of the blended seam.
    EXPECT_EQ(canvas_pixels().pixelColor(canvas()->width() / 2 + 10, row), QColor(Qt::blue)) << "the page's centre";
    EXPECT_EQ(canvas_pixels().pixelColor(canvas()->width() / 2 - 10, row), QColor(Qt::red));

    // To the far right edge, a whole page width away.
    const std::size_t before = scaled.size();
    // The offset can be at most half of what the canvas can't show, which is less than 16000 px
    // here, so a drag of over 40000 ends against the right edge. That lies outside the part
    // already scaled, so a further scaling has to follow.
    drag({canvas()->width() - 1, row}, {-40000, row});
    settle();
    EXPECT_GT(scaled.size(), before);
    EXPECT_EQ(canvas_pixels().pixelColor(canvas()->width() - 1, row), QColor(Qt::blue));
    EXPECT_EQ(canvas_pixels().pixelColor(0, row), QColor(Qt::blue)) << "no gap where the old part ended";
}

// Ctrl with the wheel zooms about the pointer: the point of the picture under
// it stays there. Without Ctrl the wheel is left to the page around.
TEST_F(PreviewPanelTest, CtrlWheelZoomsAboutThePointer)
{
    // Each pixel says where it is: red grows to the right, green downwards.
    QImage page(2000, 1500, QImage::Format_RGB888);
    for (int y = 0; y < page.height(); ++y) {
        // Written through scanLine() because a row may be padded at its end. RGB888 takes three
        // bytes a pixel, and x * 255 / 1999 spreads the columns from 0 at the left to 255 at the
        // right.
        uchar* line = page.scanLine(y);
        for (int x = 0; x < page.width(); ++x) {
            line[3 * x] = static_cast<uchar>(x * 255 / 1999);
            line[3 * x + 1] = static_cast<uchar>(y * 255 / 1499);
            line[3 * x + 2] = 0;
        }
    }
    panel_->show_result(image_item_, result_of(PreviewKind::Image, page));
    settle();
    // Away from the centre on both axes, so that zooming about the canvas's middle instead would
    // show up as a changed colour.
    const QPointF pointer(canvas()->width() * 0.75, canvas()->height() * 0.3);
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // The pixel delta is left empty and the movement given as an angle, where 120 is one notch
        // of an ordinary wheel.
        QWheelEvent event(pointer, canvas()->mapToGlobal(pointer), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &event);
        settle();
        // An ignored wheel event is what lets a surrounding widget scroll, so the accepted flag
        // tells whether the canvas kept it.
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel(120, Qt::NoModifier));
    EXPECT_TRUE(panel_->fit_mode());

    // Larger than the canvas both ways first: a smaller picture stays centred.
    click("zoomIn");
    click("zoomIn");
    ASSERT_GT(panel_->display_size().height(), canvas()->height());
    const double start = panel_->image_zoom();
    const QColor before = canvas_pixels().pixelColor(pointer.toPoint());
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(wheel(120, Qt::ControlModifier));
    EXPECT_NEAR(panel_->image_zoom(), start * std::pow(1.25, 6), 1e-9);
    const QColor after = canvas_pixels().pixelColor(pointer.toPoint());
    // One level of red spans about 7.8 page pixels and one of green about 5.9, so a tolerance of 2
    // lets the point drift by roughly 16 px across and 12 px down the page.
    EXPECT_NEAR(after.red(), before.red(), 2);
    EXPECT_NEAR(after.green(), before.green(), 2);

    // A touchpad's half notch zooms by half as much, in scale.
    const double zoom = panel_->image_zoom();
    wheel(-60, Qt::ControlModifier);
    // Half a notch is half an exponent: 1.25 to the power of -60 / 120, which is a division by the
    // square root of 1.25.
    EXPECT_NEAR(panel_->image_zoom(), zoom / std::sqrt(1.25), 1e-9);
}

// Clicking the picture gives it the keyboard: Ctrl++ (or Ctrl+=), Ctrl+−
// and Ctrl+0 zoom in, out and back to fit; keys without Ctrl do nothing.
TEST_F(PreviewPanelTest, KeyboardZoomOnceThePictureHasFocus)
{
    // Larger than the canvas, so the fitted zoom lies below 1.0 and Ctrl+0 can be told apart from
    // a reset to actual size.
    panel_->show_result(image_item_, result_of(PreviewKind::Image, picture(2000, 1500)));
    settle();
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(canvas()->hasFocus());
    const double fitted = panel_->image_zoom();
    // The steps build on one another: the zoom goes from fitted to 1.25 and 1.5625 times that,
    // back to 1.25 times, then to fitted again. The first row sends plus without Ctrl and must
    // change nothing, fit mode included.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        double zoom;
        bool fit;
    } steps[] = {
        {Qt::Key_Plus, Qt::NoModifier, fitted, true},
        {Qt::Key_Plus, Qt::ControlModifier, fitted * 1.25, false},
        {Qt::Key_Equal, Qt::ControlModifier, fitted * 1.25 * 1.25, false},
        {Qt::Key_Minus, Qt::ControlModifier, fitted * 1.25, false},
        {Qt::Key_0, Qt::ControlModifier, fitted, true},
    };
    for (const auto& step : steps) {
        QTest::keyClick(canvas(), static_cast<Qt::Key>(step.key), step.modifiers);
        settle();
        EXPECT_NEAR(panel_->image_zoom(), step.zoom, 1e-9) << step.key;
        EXPECT_EQ(panel_->fit_mode(), step.fit) << step.key;
    }
}

// A white page on the white canvas has an edge; a picture has none.
TEST_F(PreviewPanelTest, PdfPagesAreFramed)
{
    panel_->show_loading(pdf_item_);
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(200, 100, Qt::white)));
    settle();
    const QImage seen = canvas_pixels();
    // The page's top left corner when centred. Offsets of -1 and 200 are the first pixels outside
    // the 200 px wide page, so the frame is drawn around it and doesn't cover its content.
    const QPoint origin((canvas()->width() - 200) / 2, (canvas()->height() - 100) / 2);
    EXPECT_EQ(seen.pixelColor(origin + QPoint(-1, 50)), QColor(BORDER));
    EXPECT_EQ(seen.pixelColor(origin + QPoint(200, 50)), QColor(BORDER));
    EXPECT_EQ(seen.pixelColor(origin + QPoint(100, -1)), QColor(BORDER));
    EXPECT_EQ(seen.pixelColor(origin + QPoint(100, 50)), QColor(Qt::white));

    panel_->show_result(image_item_, result_of(PreviewKind::Image, picture(200, 100, Qt::white)));
    settle();
    EXPECT_EQ(canvas_pixels().pixelColor(origin + QPoint(-1, 50)), QColor(SURFACE));
}

TEST_F(PreviewPanelTest, PdfZoomStartsFromTheFittedScale)
{
    // The canvas's size with the PDF toolbar in place, then a page twice as large.
    panel_->show_loading(pdf_item_);
    // This small page is there just to bring up the PDF toolbar, which takes its share of the
    // height. Measuring the canvas before that could give a size that no longer holds for the
    // second page.
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(10, 10)));
    settle();
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(2 * canvas()->width(), 2 * canvas()->height())));
    settle();
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 0.5);
    EXPECT_EQ(toolbar_buttons(), (QStringList{"pagePrev", "pageNext", "zoomOut", "zoomIn", "fit"}));
    EXPECT_EQ(find<QLabel>("pageLabel")->text(), "Page 1 of 3");
    click("zoomIn");
    // One step up from the fitted 0.5, not from 1.0: 0.5 x 1.25 = 0.625. The page is now 1.25
    // times the canvas each way, which is why the move cursor appears.
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 0.625);
    EXPECT_FALSE(panel_->fit_mode());
    EXPECT_TRUE(canvas()->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(canvas()->cursor().shape(), Qt::SizeAllCursor);
    click("fit");
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 0.5);
    EXPECT_FALSE(canvas()->testAttribute(Qt::WA_SetCursor));
}

// A page 1000 px wide on a canvas 600 px wide moves by 200 px at most either way.
TEST_F(PreviewPanelTest, PanningIsClampedToThePictureEdges)
{
    panel_->show_loading(pdf_item_);
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(500, 300)));
    settle();
    canvas_width(600);
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.0);  // smaller than the canvas: never enlarged
    // In and out again ends at 1.0, but with fit mode off. Otherwise the 1000 px page that follows
    // would be fitted to the 600 px canvas instead of overhanging it.
    click("zoomIn");
    click("zoomOut");
    EXPECT_FALSE(panel_->fit_mode());

    // The next page of the same file keeps the zoom; left half red, right half blue.
    QImage page(1000, 300, QImage::Format_RGB888);
    page.fill(Qt::blue);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 500; ++x) page.setPixelColor(x, y, Qt::red);
    }
    panel_->show_loading(pdf_item_);
    panel_->show_result(pdf_item_, pdf_page(1, 3, page));
    settle();
    EXPECT_EQ(panel_->display_size(), QSize(1000, 300));
    EXPECT_EQ(canvas()->cursor().shape(), Qt::SizeAllCursor);

    const int row = canvas()->height() / 2;
    EXPECT_EQ(canvas_pixels().pixelColor(299, row), QColor(Qt::red));  // centred: the halves meet at 300
    EXPECT_EQ(canvas_pixels().pixelColor(300, row), QColor(Qt::blue));

    drag({400, row}, {-100, row});
    // The drag asks for -500, and (1000 - 600) / 2 = 200 is the limit. The seam moves from column
    // 300 to column 100.
    EXPECT_EQ(panel_->pan(), QPointF(-200, 0));
    EXPECT_EQ(canvas_pixels().pixelColor(99, row), QColor(Qt::red));
    EXPECT_EQ(canvas_pixels().pixelColor(100, row), QColor(Qt::blue));
    EXPECT_EQ(canvas_pixels().pixelColor(599, row), QColor(Qt::blue));  // no gap at the right edge

    // Asks for 900 more, which from -200 would be 700, and is held at 200, putting the seam at
    // column 500.
    drag({0, row}, {900, row + 50});
    EXPECT_EQ(panel_->pan(), QPointF(200, 0));  // vertically the page fits: no offset
    EXPECT_EQ(canvas_pixels().pixelColor(499, row), QColor(Qt::red));
    EXPECT_EQ(canvas_pixels().pixelColor(0, row), QColor(Qt::red));

    // A zoom step keeps the offset and clamps it to the new size.
    click("zoomOut");
    // One step down from 1.0 is 0.8, giving 800 x 240. The limit shrinks to (800 - 600) / 2 = 100,
    // so the offset has to come down with it.
    EXPECT_EQ(panel_->display_size(), QSize(800, 240));
    EXPECT_EQ(panel_->pan(), QPointF(100, 0));
}

TEST_F(PreviewPanelTest, PageButtonsAskTheOwnerWithinTheDocument)
{
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(50, 50)));
    settle();
    // Already on the first page, so no request may go out.
    click("pagePrev");
    EXPECT_TRUE(requests_.empty());
    click("pageNext");
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].path, pdf_item_.path);
    EXPECT_EQ(requests_[0].page, 1);
    // The request carries the zoom of the result being shown, not the panel's picture zoom; the
    // second half repeats this with 2.0.
    EXPECT_DOUBLE_EQ(requests_[0].zoom, 1.5);

    // Index 2 of 3 is the last page, so "next" must add no request while "previous" asks for index
    // 1.
    PreviewResult last = pdf_page(2, 3, picture(50, 50));
    last.zoom = 2.0;
    panel_->show_result(pdf_item_, last);
    settle();
    click("pageNext");
    EXPECT_EQ(requests_.size(), 1u);
    click("pagePrev");
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].page, 1);
    EXPECT_DOUBLE_EQ(requests_[1].zoom, 2.0);
}

// The owner's usual answer to a page button: back to loading from inside the
// button's own click.
TEST_F(PreviewPanelTest, PageButtonMayRebuildItsOwnToolbar)
{
    // Declared ahead and captured by reference, because the callback is handed to the constructor
    // before there is a panel to point to. It is set before the first click can use it.
    PreviewPanel* panel = nullptr;
    panel_ = std::make_unique<PreviewPanel>(nullptr, font_family(), [&](const FileItem& item, int, double) {
        panel->show_loading(item);
    });
    panel = panel_.get();
    panel_->set_scaler([](std::function<QImage()> work, std::function<void(QImage)> done) { done(work()); });
    panel_->show();
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(50, 50)));
    // The callback calls show_loading() while this button is still handling its click, so the
    // toolbar has to be cleared without destroying the button under its own signal.
    click("pageNext");
    // Objects released with deleteLater() remain children until their deletion event is handled.
    // Sending those events here makes sure the list below counts just what is left.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(status()->text(), "Loading preview…");
    EXPECT_TRUE(toolbar_buttons().isEmpty());
}

TEST_F(PreviewPanelTest, LoadingAnotherFileResetsTheZoomButAPageChangeKeepsIt)
{
    panel_->show_loading(pdf_item_);
    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(50, 50)));
    settle();
    click("zoomIn");
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.25);
    // Loading the same item again is how a page change begins, so zoom and fit mode must survive
    // it. The other item below starts over at fit and 1.0.
    panel_->show_loading(pdf_item_);
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.25);
    EXPECT_FALSE(panel_->fit_mode());
    panel_->show_loading(image_item_);
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.0);
    EXPECT_TRUE(panel_->fit_mode());
}

TEST_F(PreviewPanelTest, LanguageChangeRelocalisesWhatIsShown)
{
    panel_->show_loading(pdf_item_);
    get_i18n().set_locale("es");
    panel_->refresh_texts();
    EXPECT_EQ(status()->text(), "Cargando vista previa…");
    EXPECT_EQ(panel_->findChild<QLabel*>("infoHeading")->text(), "Detalles del archivo");

    panel_->show_result(pdf_item_, pdf_page(0, 3, picture(50, 50)));
    settle();
    click("zoomIn");
    // The toolbar texts change language while the PDF's zoom of 1.25 stays, unlike the image case
    // at the end of this test.
    panel_->refresh_texts();
    settle();
    EXPECT_EQ(find<QLabel>("pageLabel")->text(), "Página 1 de 3");
    EXPECT_EQ(button("fit")->text(), "Ajustar");
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.25);

    PreviewResult error = result_of(PreviewKind::Error);
    error.message = SOFT_ERROR;
    // The error arrives while Spanish is set and is expected in French after the refresh, so the
    // panel has to translate it again from the result's message.
    panel_->show_result(pdf_item_, error);
    get_i18n().set_locale("fr");
    panel_->refresh_texts();
    EXPECT_EQ(status()->text(), "Impossible de générer l’aperçu.");

    // A picture in the image view returns to fit at 1.0.
    panel_->show_result(image_item_, result_of(PreviewKind::Image, picture(50, 50)));
    settle();
    click("zoomIn");
    panel_->refresh_texts();
    settle();
    EXPECT_TRUE(panel_->fit_mode());
    EXPECT_DOUBLE_EQ(panel_->image_zoom(), 1.0);
}

TEST_F(PreviewPanelTest, TransferScreenFormHasNoBorderNorDetails)
{
    const QImage framed = panel_->grab().toImage();
    EXPECT_EQ(framed.pixelColor(0, 100), QColor(BORDER));

    // The new panel is built before the old one is destroyed by the assignment. From here on the
    // helpers look into the new one.
    panel_ = make_panel(false);
    EXPECT_EQ(panel_->findChild<QWidget*>("info"), nullptr);
    EXPECT_EQ(panel_->info_panel(), nullptr);
    panel_->show_loading(pdf_item_);
    panel_->show_empty();
    const QImage bare = panel_->grab().toImage();
    // The same pixel at the left edge that showed the border colour above now has the plain
    // surface colour.
    EXPECT_EQ(bare.pixelColor(0, 100), QColor(SURFACE));
    EXPECT_EQ(bare.height(), panel_->height());
}

}  // namespace
}  // namespace tarnfold

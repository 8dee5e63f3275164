// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <vector>

#include <cstdlib>
#include <memory>

#include <ostream>

// Renders themed Qt widgets and compares their pixels, palettes, fonts and layout with fixed
// expected values. ThemeEnvironment creates the one QApplication and applies the theme before the
// tests run, and the widget tests rely on that shared state. A test typically builds its own
// widget, picks a look with set_style, has it polished, and then reads its palette and font or
// samples an image from render(). hex(), distance() and ink() turn sampled pixels into something
// that can be compared. The QString printer stays in the global namespace, where QString lives, so
// that googletest finds it and prints readable text when a comparison fails.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tarnfold {
namespace {

// The theme's colours as defined, written out here so that every check below
// compares against them and not against the palette the theme itself uses.
constexpr const char* BG = "#F5F5F7";
// These use a # and six upper-case digits because hex() returns exactly that form and the checks
// compare strings.
constexpr const char* SURFACE = "#FFFFFF";
constexpr const char* TEXT = "#1D1D1F";
constexpr const char* MUTED = "#6E6E73";
constexpr const char* ACCENT = "#2F80ED";
constexpr const char* ACCENT_HOVER = "#256FCF";
constexpr const char* ACCENT_PRESSED = "#1C5BB8";
constexpr const char* SELECTION = "#D6E8FC";
constexpr const char* BORDER = "#E5E5EA";
constexpr const char* DANGER = "#DC2626";
constexpr const char* DANGER_HOVER = "#B91C1C";
constexpr const char* TRACK = "#E8E8ED";

TEST(Palette, HoldsTheDefinedColours)
{
    // The qualified name picks the theme's constant and the plain name the one above, since
    // unqualified lookup stops at the innermost namespace. Without tarnfold:: both columns would
    // be the same constant and the test could not fail.
    const std::pair<const char*, const char*> colours[] = {
        {tarnfold::BG, BG},         {tarnfold::SURFACE, SURFACE},
        {tarnfold::TEXT, TEXT},     {tarnfold::MUTED, MUTED},
        {tarnfold::ACCENT, ACCENT}, {tarnfold::ACCENT_HOVER, ACCENT_HOVER},
        {tarnfold::ACCENT_PRESSED, ACCENT_PRESSED}, {tarnfold::SELECTION, SELECTION},
        {tarnfold::BORDER, BORDER}, {tarnfold::DANGER, DANGER},
        {tarnfold::DANGER_HOVER, DANGER_HOVER},     {tarnfold::TRACK, TRACK},
    };
    // EXPECT_STREQ compares the characters; comparing the pointers would only tell whether both
    // are the same array.
    for (const auto& [used, defined] : colours) EXPECT_STREQ(used, defined);
}

// One application for the whole binary, themed once as at start-up.
class ThemeEnvironment : public ::testing::Environment {
public:
    // The order matters: Qt allows no widget before the QApplication exists, and apply_theme needs
    // the main window.
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so they are members that live as long as
        // it does and not locals of this method.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        root_ = std::make_unique<QMainWindow>();
        family_ = apply_theme(root_.get());
    }
    // The window goes before the application, because widgets must not outlive it. root_ is
    // static, so without the explicit reset it would survive until static destruction, after the
    // application is gone.
    void TearDown() override
    {
        root_.reset();
        app_.reset();
    }

    // Static, so that tests can read the results of SetUp through the class name without holding
    // the environment object.
    static inline QString family_;
    static inline std::unique_ptr<QMainWindow> root_;

private:
    int argc_ = 1;
    // Ten characters and the terminating null. It is a writable array because argv takes char* and
    // a string literal is const.
    char arg0_[11] = "test_theme";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The initialiser registers the environment during static initialisation, before the tests are
// run; SetUp is only called once they start. googletest takes ownership of the object, so it must
// not be deleted here.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new ThemeEnvironment);

// Draws a widget into an image without showing it. Polishing comes first because the theme's font
// and padding can change the size hint. The default QSize is invalid (-1 x -1) and selects the
// size hint; an explicit size keeps fixed sample positions meaningful.
QImage render(QWidget& widget, QSize size = {})
{
    widget.ensurePolished();
    widget.resize(size.isValid() ? size : widget.sizeHint());
    return widget.grab().toImage();
}

// QColor::name returns lower-case digits, so they are raised to match the constants. Alpha is
// dropped.
QString hex(QColor colour)
{
    return colour.name(QColor::HexRgb).toUpper();
}

// Sum of the channel differences, from 0 for equal colours to 765 for black against white. ACCENT
// against ACCENT_HOVER gives 10 + 17 + 30 = 57. Alpha is ignored.
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The text colour: the pixel of the inner area farthest from the background.
QColor ink(const QImage& image, QColor background)
{
    // Starting from the background gives distance 0, so a blank area returns the background
    // itself. The loops skip a margin of 4 pixels to keep borders out; an image 8 pixels or less
    // in either direction has no inner area and also returns the background.
    QColor best = background;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (distance(c, background) > distance(best, background)) best = c;
        }
    }
    return best;
}

TEST(Theme, FamilyAndApplicationDefaults)
{
    EXPECT_EQ(font_family(), QStringLiteral("Helvetica"));
    EXPECT_EQ(ThemeEnvironment::family_, QStringLiteral("Helvetica"));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Helvetica"));
    EXPECT_EQ(QApplication::font().pointSize(), 13);

    QMainWindow& root = *ThemeEnvironment::root_;
    EXPECT_EQ(hex(root.palette().color(QPalette::Window)), BG);
    EXPECT_TRUE(root.autoFillBackground());

    // Widgets without a named style take the palette, and keep their own.
    QLabel plain(QStringLiteral("plain"));
    // Qt normally polishes a widget when it is first shown. Forcing it here lets the palette and
    // font be read without showing anything.
    plain.ensurePolished();
    EXPECT_EQ(hex(plain.palette().color(QPalette::WindowText)), TEXT);
    EXPECT_EQ(plain.font().pointSize(), 13);
    QLabel own(QStringLiteral("own"));
    QPalette muted = own.palette();
    // Colour, size and weight all differ from the defaults of TEXT, 13 and regular, so a polish
    // that overwrote the widget's own settings would show in the checks below.
    muted.setColor(QPalette::WindowText, QColor(MUTED));
    own.setPalette(muted);
    own.setFont(theme_font(font_family(), 20, true));
    own.ensurePolished();
    EXPECT_EQ(hex(own.palette().color(QPalette::WindowText)), MUTED);
    EXPECT_EQ(own.font().pointSize(), 20);
    EXPECT_TRUE(own.font().bold());

    // Text areas default to the window colour, unless they say otherwise.
    QTextEdit area;
    area.ensurePolished();
    EXPECT_EQ(hex(area.palette().color(QPalette::Base)), BG);
    EXPECT_EQ(hex(area.palette().color(QPalette::Text)), TEXT);
}

TEST(Theme, NamedLabels)
{
    struct Case {
        const char* style;
        const char* background;
        const char* foreground;
        int points;
        bool bold;
    };
    const Case cases[] = {
        {"Title.TLabel", BG, TEXT, 22, true},        {"Subtitle.TLabel", BG, MUTED, 13, false},
        {"Heading.TLabel", BG, TEXT, 16, true},      {"Body.TLabel", BG, TEXT, 13, false},
        {"Muted.TLabel", BG, MUTED, 12, false},      {"Stat.TLabel", BG, TEXT, 13, false},
        {"Card.TLabel", SURFACE, TEXT, 13, false},   {"FsMeta.TLabel", BG, TEXT, 16, true},
        {"CardAccent.TLabel", SURFACE, ACCENT, 13, true}, {"Footer.TLabel", BG, MUTED, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        QLabel label(QStringLiteral("Hg"));
        set_style(&label, c.style);
        // The fixed size leaves a free margin around the text, so pixel (1, 1) is background for
        // each style.
        const QImage image = render(label, QSize(80, 50));
        EXPECT_EQ(hex(image.pixelColor(1, 1)), c.background);
        EXPECT_EQ(hex(label.palette().color(QPalette::WindowText)), c.foreground);
        // The palette check above covers what the label was told, this one what was painted. An
        // exact match needs at least one pixel wholly covered by a letter, as antialiased edges
        // blend towards the background.
        EXPECT_EQ(hex(ink(image, QColor(c.background))), c.foreground);
        EXPECT_EQ(label.font().family(), QStringLiteral("Helvetica"));
        EXPECT_EQ(label.font().pointSize(), c.points);
        EXPECT_EQ(label.font().bold(), c.bold);
    }
}

TEST(Theme, NamedFrames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"TFrame", BG}, {"Header.TFrame", BG}, {"Surface.TFrame", SURFACE}};
    for (const auto& [style, background] : cases) {
        SCOPED_TRACE(style);
        QWidget frame;
        set_style(&frame, style);
        EXPECT_EQ(hex(render(frame, QSize(30, 30)).pixelColor(15, 15)), background);
    }
}

// Each state in the order of the style's state map: the pointer over a held
// button shows the hover colour; disabled wins over everything.
TEST(Theme, ButtonStates)
{
    // The values are bits, so states combine: Down | Hover is 3 and Disabled | Hover is 5. These
    // numbers appear in the trace of a failing case.
    enum State { Normal = 0, Hover = 1, Down = 2, Disabled = 4 };
    struct Case {
        const char* style;  // empty: no named style
        int state;
        const char* background;
        const char* foreground;
    };
    const Case cases[] = {
        {"", Normal, SURFACE, TEXT},
        {"", Hover, "#EEF0F3", TEXT},
        {"", Down, "#E5E5EA", TEXT},
        {"", Down | Hover, "#EEF0F3", TEXT},
        {"", Disabled, SURFACE, "#A1A1A6"},
        {"", Disabled | Hover, SURFACE, "#A1A1A6"},
        {"Primary.TButton", Normal, ACCENT, "#FFFFFF"},
        {"Primary.TButton", Hover, ACCENT_HOVER, "#FFFFFF"},
        {"Primary.TButton", Down, ACCENT_PRESSED, "#FFFFFF"},
        {"Primary.TButton", Down | Hover, ACCENT_HOVER, "#FFFFFF"},
        {"Primary.TButton", Disabled, ACCENT, "#FFFFFF"},
        {"Primary.TButton", Disabled | Hover, ACCENT, "#FFFFFF"},
        {"Danger.TButton", Normal, SURFACE, DANGER},
        {"Danger.TButton", Hover, "#FEF2F2", DANGER_HOVER},
        {"Danger.TButton", Down, "#FEE2E2", DANGER},
        {"Danger.TButton", Down | Hover, "#FEF2F2", DANGER_HOVER},
        {"Danger.TButton", Disabled, SURFACE, "#A1A1A6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (*c.style ? c.style : "TButton") << " state " << c.state);
        // The pointer enters the button, or rests on the window beside it.
        QWidget window;
        window.resize(300, 100);
        auto* button = new QPushButton(QStringLiteral("WWW"), &window);
        button->setGeometry(0, 0, 140, 50);
        if (*c.style) set_style(button, c.style);
        button->setEnabled(!(c.state & Disabled));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The pointer is moved in the cases without hover too, so that its position does not
        // depend on the case before. The window must already be exposed to take part in pointer
        // handling.
        QTest::mouseMove(&window, (c.state & Hover) ? QPoint(70, 25) : QPoint(250, 80));
        // Sets the pressed look directly, without a mouse press, so that it can be combined freely
        // with the pointer position.
        button->setDown(c.state & Down);
        const QImage image = button->grab().toImage();
        // At half height and x = 6 the sample lies inside the one-pixel border and left of the
        // padding's end, where no text is drawn.
        EXPECT_EQ(hex(image.pixelColor(6, 25)), c.background);
        // Antialiased strokes may not reach the full text colour, hence a tolerance of 24 over the
        // three channels. It still tells close colours apart: DANGER and DANGER_HOVER are 35 + 10
        // + 10 = 55 apart.
        EXPECT_LE(distance(ink(image, QColor(c.background)), QColor(c.foreground)), 24)
            << hex(ink(image, QColor(c.background))).toStdString();
    }
}

TEST(Theme, ButtonFontsAndPadding)
{
    struct Case {
        const char* style;
        int points;
        bool bold;
        int pad_x;
        int pad_y;
    };
    const Case cases[] = {
        {"", 13, false, 16, 10}, {"Primary.TButton", 14, true, 22, 12}, {"Danger.TButton", 13, false, 16, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.style ? c.style : "TButton");
        QPushButton button(QStringLiteral("Go"));
        if (*c.style) set_style(&button, c.style);
        button.ensurePolished();
        EXPECT_EQ(button.font().pointSize(), c.points);
        EXPECT_EQ(button.font().bold(), c.bold);
        button.resize(200, 60);
        QStyleOptionButton option;
        option.initFrom(&button);
        option.rect = button.rect();
        // Asks the style for the content rectangle directly, so padding is checked without
        // painting. Expected left edges are 1 + 16 = 17 for the default button and 1 + 22 = 23 for
        // the primary one.
        const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
        // One pixel of border, then the padding.
        EXPECT_EQ(contents.left(), 1 + c.pad_x);
        EXPECT_EQ(contents.top(), 1 + c.pad_y);
        // QRect::right() is the last column inside the rectangle, hence the extra - 1. With width
        // 200 and padding 16, contents end at column 182 and 200 - 1 - 182 = 17.
        EXPECT_EQ(button.width() - 1 - contents.right(), 1 + c.pad_x);
    }
    // A disabled primary button keeps white text in its palette as well.
    QPushButton primary(QStringLiteral("Go"));
    set_style(&primary, "Primary.TButton");
    primary.setEnabled(false);
    primary.ensurePolished();
    EXPECT_EQ(hex(primary.palette().color(QPalette::Disabled, QPalette::ButtonText)), QStringLiteral("#FFFFFF"));
}

// A widget is polished only once by ensurePolished, so set_style has to take effect by itself on
// one that already was. The font is therefore read straight after the call, with no polish in
// between.
TEST(Theme, RestylingAPolishedWidget)
{
    QPushButton button(QStringLiteral("Go"));
    button.ensurePolished();
    // Stops the test if the starting size is not the default, since the change to 14 would then
    // prove nothing.
    ASSERT_EQ(button.font().pointSize(), 13);
    set_style(&button, "Primary.TButton");
    EXPECT_EQ(button.font().pointSize(), 14);
    EXPECT_TRUE(button.font().bold());
    EXPECT_EQ(hex(render(button, QSize(100, 40)).pixelColor(6, 20)), ACCENT);
}

TEST(Theme, EntriesKeepAWhiteField)
{
    struct Case {
        const char* style;
        bool read_only;
        bool enabled;
    };
    // Read-only and disabled fields are included because they must keep the same white background
    // as an editable one.
    const Case cases[] = {{"", false, true},           {"", true, true},
                          {"", false, false},          {"Path.TEntry", true, true},
                          {"Path.TEntry", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.style << " read-only " << c.read_only << " enabled " << c.enabled);
        QLineEdit entry(QStringLiteral("/home"));
        if (*c.style) set_style(&entry, c.style);
        entry.setReadOnly(c.read_only);
        entry.setEnabled(c.enabled);
        const QImage image = render(entry, QSize(200, 40));
        // Near the right end of a 200-pixel field, well past the short text.
        EXPECT_EQ(hex(image.pixelColor(190, 20)), SURFACE);
        QStyleOptionFrame option;
        option.initFrom(&entry);
        option.rect = entry.rect();
        const QRect contents = entry.style()->subElementRect(QStyle::SE_LineEditContents, &option, &entry);
        // One pixel of border, then 8 of padding.
        EXPECT_EQ(contents.left(), 1 + 8);
    }
}

TEST(Theme, ReadOnlyComboBox)
{
    QComboBox combo;
    combo.addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")});
    const QImage image = render(combo, QSize(160, 40));
    EXPECT_EQ(hex(image.pixelColor(60, 20)), SURFACE);
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.rect = combo.rect();
    option.subControls = QStyle::SC_All;
    const QRect field =
        combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    EXPECT_EQ(field.left(), 1 + 6);
    EXPECT_EQ(field.top(), 1 + 6);
    // The drop-down arrow is drawn in the text colour.
    const QRect arrow = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &combo);
    // ink() ignores a margin of 4 pixels, so the copy is enlarged by 4 on each side to have the
    // whole arrow rectangle searched.
    EXPECT_EQ(hex(ink(image.copy(arrow.adjusted(-4, -4, 4, 4)), QColor(SURFACE))), TEXT);
}

TEST(Theme, ProgressBar)
{
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(50);
    bar.ensurePolished();
    EXPECT_FALSE(bar.isTextVisible());
    EXPECT_EQ(bar.sizeHint().height(), 10 + 2);  // thickness 10 inside a one-pixel border
    const QImage image = render(bar, QSize(200, 12));
    // Half of the range fills half of the 200 pixels, so x = 50 lies in the filled part and x =
    // 150 in the empty one. Row 0 is the border, which shares the trough's colour.
    EXPECT_EQ(hex(image.pixelColor(50, 6)), ACCENT);
    EXPECT_EQ(hex(image.pixelColor(150, 6)), TRACK);
    EXPECT_EQ(hex(image.pixelColor(150, 0)), TRACK);
}

TEST(Theme, VerticalScrollBar)
{
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    // The thumb's share is page step / (range + page step) = 50 / 150, one third. With 14-pixel
    // arrows at both ends of the 300 pixels, 272 remain and the thumb covers about 90 of them, so
    // y = 40 hits it and y = 260 the trough.
    bar.setPageStep(50);
    const QImage image = render(bar, QSize(14, 300));
    // Thumb at the top, trough below it, arrows in the text colour at both ends.
    EXPECT_EQ(hex(image.pixelColor(7, 40)), QStringLiteral("#D1D1D6"));
    EXPECT_EQ(hex(image.pixelColor(7, 260)), SURFACE);
    // In a 14 x 14 copy, ink() searches only the middle 6 x 6 pixels, so the arrow has to reach
    // the centre.
    EXPECT_EQ(hex(ink(image.copy(0, 0, 14, 14), QColor(SURFACE))), TEXT);
    EXPECT_EQ(hex(ink(image.copy(0, 286, 14, 14), QColor(SURFACE))), TEXT);
}

TEST(Theme, FilesTreeview)
{
    // The file table names both the view and its headings; a view alone
    // styles its headings too.
    for (const bool name_heading : {true, false}) {
        SCOPED_TRACE(name_heading ? "named headings" : "view only");
        QTreeWidget tree;
        set_style(&tree, "Files.Treeview");
        if (name_heading) set_style(tree.header(), "Files.Treeview.Heading");
        tree.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
        tree.ensurePolished();
        tree.header()->ensurePolished();
        // Both groups are checked so that a selected row looks the same when the window loses
        // focus.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(hex(tree.palette().color(group, QPalette::Highlight)), SELECTION);
            EXPECT_EQ(hex(tree.palette().color(group, QPalette::HighlightedText)), TEXT);
        }
        EXPECT_EQ(hex(tree.palette().color(QPalette::Base)), SURFACE);
        EXPECT_EQ(tree.font().pointSize(), 13);
        EXPECT_EQ(tree.indentation(), 0);
        EXPECT_EQ(tree.header()->font().pointSize(), 12);
        EXPECT_TRUE(tree.header()->font().bold());
        tree.header()->resizeSection(0, 100);
        tree.header()->resizeSection(1, 100);
        // A section and the bare heading beyond the last one, inside the view's border.
        const QImage image = render(tree, QSize(300, 200));
        EXPECT_EQ(hex(image.pixelColor(2, 2)), QStringLiteral("#EEF0F3"));
        EXPECT_EQ(hex(image.pixelColor(280, 2)), QStringLiteral("#EEF0F3"));
        // Column 0 at mid-height is the view's frame, left of the rows.
        EXPECT_EQ(hex(image.pixelColor(0, 100)), BORDER);
    }
}

// The keyboard focus is drawn: a ring of the accent colour around the
// focused button (the primary one, filled with that colour, too) and combo
// box, and nowhere else.
TEST(Theme, TheFocusedWidgetHasARing)
{
    QWidget window;
    // Gives plain white surroundings, 353 away from ACCENT by distance(). The selector also
    // matches the buttons and the combo box, as they are subclasses of QWidget.
    window.setStyleSheet(QStringLiteral("QWidget { background: #FFFFFF; }"));
    auto* plain = new QPushButton(QStringLiteral("Plain"), &window);
    auto* primary = new QPushButton(QStringLiteral("Generate"), &window);
    set_style(primary, "Primary.TButton");
    auto* box = new QComboBox(&window);
    box->addItem(QStringLiteral("2 per frame"));
    const std::vector<QWidget*> widgets{plain, primary, box};
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        // Rows start at 20, 90 and 160 and are 40 high. The 30-pixel gaps keep neighbouring bands
        // apart for an outset of up to 15.
        widgets[i]->setGeometry(20, 20 + static_cast<int>(i) * 70, 200, 40);
    }
    window.resize(260, 320);
    window.show();
    window.activateWindow();
    // A widget only has keyboard focus while its window is active, so the test stops here if
    // activation does not come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Accent pixels in the band just outside the widget's edges.
    const auto ring_pixels = [&](const QWidget* widget) {
        // The whole window is grabbed because the ring extends beyond the widget's own rectangle.
        // Each call takes a new image and so sees the current focus.
        const QImage shot = window.grab().toImage();
        const QRect outer = widget->geometry().adjusted(-FOCUS_RING_OUTSET, -FOCUS_RING_OUTSET, FOCUS_RING_OUTSET,
                                                        FOCUS_RING_OUTSET);
        // The band also takes in the widget's outermost 2 pixels, so a ring that overlaps the edge
        // is counted in full.
        const QRect inner = widget->geometry().adjusted(2, 2, -2, -2);
        int count = 0;
        for (int y = outer.top(); y <= outer.bottom(); ++y) {
            for (int x = outer.left(); x <= outer.right(); ++x) {
                if (inner.contains(x, y)) continue;
                // The limit admits slightly blended ring pixels, while BORDER, at 182 + 101 + 3 =
                // 286, stays well outside it.
                if (distance(shot.pixelColor(x, y), QColor(ACCENT)) < 60) ++count;
            }
        }
        return count;
    };
    for (QWidget* focused : widgets) {
        SCOPED_TRACE(focused->metaObject()->className());
        focused->setFocus(Qt::TabFocusReason);
        // Lets the focus change and pending repaints take effect before the window is grabbed.
        QApplication::processEvents();
        // A 2-pixel ring around most of a 200 x 40 widget.
        EXPECT_GT(ring_pixels(focused), 600);
        for (QWidget* other : widgets) {
            // The primary button is left out because its accent fill reaches into the band even
            // without focus: the 2-pixel rim of a 200 x 40 widget is 8000 - 196 * 36 = 944 pixels.
            if (other != focused && other != primary) EXPECT_LT(ring_pixels(other), 50);
        }
    }
}

}  // namespace
}  // namespace tarnfold

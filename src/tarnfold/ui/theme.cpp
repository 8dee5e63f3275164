// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <utility>

#include "tarnfold/utils/paths.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Gives the application one look through a base style, a style sheet, a palette and a default
// font. apply_theme installs them in that dependent order, with the sheet produced by filling the
// colour, image and font placeholders of a template. Named styles are rules selecting on the
// dynamic property tstyle, which set_style puts on a widget before having its rules evaluated
// again. Point sizes in the sheet and in QFont objects both go through font_point_scale, so text
// styled by either route comes out equally large.
constexpr double DEFAULT_FONT_SIZE = 13;
// These colours reach the screen only through their rows in the placeholder table of style_sheet;
// the palette does not use them.
constexpr const char* BUTTON_ACTIVE = "#EEF0F3";
constexpr const char* BUTTON_PRESSED = "#E5E5EA";
constexpr const char* DANGER_ACTIVE = "#FEF2F2";
constexpr const char* DANGER_PRESSED = "#FEE2E2";
constexpr const char* SCROLL_THUMB = "#D1D1D6";
constexpr const char* HEADING = "#EEF0F3";
constexpr const char* HEADING_ACTIVE = "#E5E5EA";

// On Windows the theme's sizes count one point as one pixel at 96 DPI, while
// Qt draws 96/72 pixels per point. Qt already scales by each display's DPI,
// so three quarters of every size keeps that ratio on any display (13 points
// are 19.5 pixels at 144 DPI). Elsewhere Qt's own scaling stays.
double font_point_scale()
{
#ifdef _WIN32
    // 13 points become 9.75, which Qt draws as 9.75 × 96/72 = 13 pixels at 96 DPI.
    return 0.75;
#else
    return 1.0;
#endif
}

// One rule per style, in the order of the style table. Within one style the
// states follow base, pressed, hover, disabled: a later rule of the same
// specificity wins, so a pressed button under the pointer shows its hover
// colour and a disabled one never shows either. Qt releases a held button
// once the pointer leaves it, so the pressed colour shows only for a
// keyboard press.
//
// Widgets without a named style take their colours and font from the
// application palette and font, not from rules here, so a widget's own
// setPalette/setFont keeps working.
const char* const STYLE_SHEET_TEMPLATE = R"(
QWidget[tstyle="TFrame"] { background-color: @BG@; }
QLabel[tstyle="TLabel"] { background-color: @BG@; color: @TEXT@; }
QLabel[tstyle="Title.TLabel"] { background-color: @BG@; color: @TEXT@; @font:22:bold@ }
QLabel[tstyle="Subtitle.TLabel"] { background-color: @BG@; color: @MUTED@; @font:13:normal@ }
QLabel[tstyle="Heading.TLabel"] { background-color: @BG@; color: @TEXT@; @font:16:bold@ }
QWidget[tstyle="Header.TFrame"] { background-color: @BG@; }
QWidget[tstyle="Surface.TFrame"] { background-color: @SURFACE@; }

QLineEdit[tstyle="Path.TEntry"] { background-color: @SURFACE@; color: @TEXT@; padding: 8px; }
QLineEdit[tstyle="Path.TEntry"]:read-only, QLineEdit[tstyle="Path.TEntry"]:disabled {
    background-color: @SURFACE@;
}

QLabel[tstyle="Body.TLabel"] { background-color: @BG@; color: @TEXT@; @font:13:normal@ }
QLabel[tstyle="Muted.TLabel"] { background-color: @BG@; color: @MUTED@; @font:12:normal@ }
QLabel[tstyle="Stat.TLabel"] { background-color: @BG@; color: @TEXT@; @font:13:normal@ }
QLabel[tstyle="Card.TLabel"] { background-color: @SURFACE@; color: @TEXT@; @font:13:normal@ }
QLabel[tstyle="FsMeta.TLabel"] { background-color: @BG@; color: @TEXT@; @font:16:bold@ }
QLabel[tstyle="CardAccent.TLabel"] { background-color: @SURFACE@; color: @ACCENT@; @font:13:bold@ }
QLabel[tstyle="FsAccent.TLabel"] { background-color: @BG@; color: @ACCENT@; @font:13:bold@ }
QLabel[tstyle="Footer.TLabel"] { background-color: @BG@; color: @MUTED@; @font:11:normal@ }

QPushButton {
    background-color: @SURFACE@; color: @TEXT@; @font:13:normal@
    padding: 10px 16px; border: 1px solid @BORDER@; border-radius: 6px; outline: none;
}
QPushButton:pressed { background-color: @BUTTON_PRESSED@; }
QPushButton:hover { background-color: @BUTTON_ACTIVE@; }
QPushButton:disabled { background-color: @SURFACE@; color: @DISABLED_TEXT@; }
QPushButton::menu-indicator {
    image: url("@IMAGES@/arrow-down.png"); width: 10px; height: 6px;
    subcontrol-origin: padding; subcontrol-position: center right; position: relative; right: 6px;
}
QPushButton::menu-indicator:disabled { image: url("@IMAGES@/arrow-down-disabled.png"); }

QPushButton[tstyle="Primary.TButton"] {
    background-color: @ACCENT@; color: #FFFFFF; @font:14:bold@
    padding: 12px 22px; border: 1px solid @ACCENT@;
}
QPushButton[tstyle="Primary.TButton"]:pressed { background-color: @ACCENT_PRESSED@; }
QPushButton[tstyle="Primary.TButton"]:hover {
    background-color: @ACCENT_HOVER@; color: #FFFFFF; border-color: @ACCENT_HOVER@;
}
QPushButton[tstyle="Primary.TButton"]:disabled {
    background-color: @ACCENT@; color: #FFFFFF; border-color: @ACCENT@;
}

QPushButton[tstyle="Danger.TButton"] {
    background-color: @SURFACE@; color: @DANGER@; @font:13:normal@
    padding: 10px 16px; border: 1px solid @BORDER@;
}
QPushButton[tstyle="Danger.TButton"]:pressed { background-color: @DANGER_PRESSED@; }
QPushButton[tstyle="Danger.TButton"]:hover { background-color: @DANGER_ACTIVE@; color: @DANGER_HOVER@; }
QPushButton[tstyle="Danger.TButton"]:disabled { background-color: @SURFACE@; color: @DISABLED_TEXT@; }

QProgressBar { qproperty-textVisible: false; }
QProgressBar:horizontal {
    background-color: @TRACK@; border: 1px solid @TRACK@; border-radius: 0px;
    min-height: 10px; max-height: 10px;
}
QProgressBar::chunk:horizontal { background-color: @ACCENT@; border: none; }

QComboBox {
    background-color: @SURFACE@; color: @TEXT@;
    padding: 6px 26px 6px 6px; border: 1px solid @BORDER@; border-radius: 6px;
}
QComboBox:!editable { background-color: @SURFACE@; }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: top right;
    width: 26px; border: none; background: transparent;
}
QComboBox::down-arrow { image: url("@IMAGES@/arrow-down.png"); width: 10px; height: 6px; }
QComboBox::down-arrow:disabled { image: url("@IMAGES@/arrow-down-disabled.png"); }
QComboBox QAbstractItemView {
    background-color: @SURFACE@; color: @TEXT@; border: 1px solid @BORDER@;
    selection-background-color: @SELECTION@; selection-color: @TEXT@; outline: none;
}

QScrollBar:vertical {
    background-color: @SURFACE@; border: 1px solid @SURFACE@; width: 14px; margin: 14px 0px;
}
QScrollBar::handle:vertical { background-color: @SCROLL_THUMB@; min-height: 24px; border-radius: 4px; margin: 0px 2px; }
QScrollBar::sub-line:vertical {
    subcontrol-origin: margin; subcontrol-position: top; height: 14px;
    background-color: @SURFACE@; border: none;
}
QScrollBar::add-line:vertical {
    subcontrol-origin: margin; subcontrol-position: bottom; height: 14px;
    background-color: @SURFACE@; border: none;
}
QScrollBar::up-arrow:vertical { image: url("@IMAGES@/arrow-up.png"); width: 10px; height: 6px; }
QScrollBar::down-arrow:vertical { image: url("@IMAGES@/arrow-down.png"); width: 10px; height: 6px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }

QScrollBar:horizontal {
    background-color: @SURFACE@; border: 1px solid @SURFACE@; height: 14px; margin: 0px 14px;
}
QScrollBar::handle:horizontal { background-color: @SCROLL_THUMB@; min-width: 24px; border-radius: 4px; margin: 2px 0px; }
QScrollBar::sub-line:horizontal {
    subcontrol-origin: margin; subcontrol-position: left; width: 14px;
    background-color: @SURFACE@; border: none;
}
QScrollBar::add-line:horizontal {
    subcontrol-origin: margin; subcontrol-position: right; width: 14px;
    background-color: @SURFACE@; border: none;
}
QScrollBar::left-arrow:horizontal { image: url("@IMAGES@/arrow-left.png"); width: 6px; height: 10px; }
QScrollBar::right-arrow:horizontal { image: url("@IMAGES@/arrow-right.png"); width: 6px; height: 10px; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }

QLineEdit { background-color: @SURFACE@; color: @TEXT@; padding: 8px; border: 1px solid @BORDER@; border-radius: 6px; }
QLineEdit:read-only, QLineEdit:disabled { background-color: @SURFACE@; }
QAbstractSpinBox > QLineEdit, QComboBox > QLineEdit {
    padding: 0px; border: none; border-radius: 0px; background: transparent;
}

QSplitter { background-color: @BG@; }
QSplitter::handle { background-color: @BG@; }
QSplitter::handle:hover { background-color: @BORDER@; }

QAbstractItemView[tstyle="Files.Treeview"] {
    background-color: @SURFACE@; color: @TEXT@; @font:13:normal@
    border: 1px solid @BORDER@; selection-background-color: @SELECTION@; selection-color: @TEXT@;
}
QTreeView[tstyle="Files.Treeview"] { qproperty-indentation: 0; }

QHeaderView[tstyle="Files.Treeview.Heading"],
QAbstractItemView[tstyle="Files.Treeview"] QHeaderView {
    background-color: @HEADING@; color: @TEXT@; @font:12:bold@ border: none;
}
QHeaderView[tstyle="Files.Treeview.Heading"]::section,
QAbstractItemView[tstyle="Files.Treeview"] QHeaderView::section {
    background-color: @HEADING@; color: @TEXT@; @font:12:bold@ padding: 8px; border: none;
}
QHeaderView[tstyle="Files.Treeview.Heading"]::section:hover,
QAbstractItemView[tstyle="Files.Treeview"] QHeaderView::section:hover {
    background-color: @HEADING_ACTIVE@;
}

QMenu { background-color: @BG@; color: @TEXT@; border: 1px solid @BORDER@; padding: 4px 0px; }
QMenu::item { padding: 6px 24px 6px 16px; background: transparent; }
QMenu::item:selected { background-color: @SELECTION@; color: @TEXT@; }
QMenu::item:disabled { color: @DISABLED_TEXT@; }

/* Message boxes show plain text buttons, like every other button. */
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
)";

// Fills the template in two passes: plain text replacement for the image folder and the colours,
// then a regular expression for the fonts, whose sizes have to be computed. The family goes into
// every font placeholder.
QString style_sheet(const QString& family)
{
    // The closing @ belongs to each token, so @ACCENT@ does not match inside @ACCENT_HOVER@ and
    // the order of the rows does not matter. A placeholder without a row would stay in the sheet
    // as it is, so a new colour needs a row here as well as its use in the template.
    const std::pair<const char*, const char*> colours[] = {
        {"@BG@", BG},
        {"@SURFACE@", SURFACE},
        {"@TEXT@", TEXT},
        {"@MUTED@", MUTED},
        {"@ACCENT@", ACCENT},
        {"@ACCENT_HOVER@", ACCENT_HOVER},
        {"@ACCENT_PRESSED@", ACCENT_PRESSED},
        {"@SELECTION@", SELECTION},
        {"@BORDER@", BORDER},
        {"@DANGER@", DANGER},
        {"@DANGER_HOVER@", DANGER_HOVER},
        {"@TRACK@", TRACK},
        {"@BUTTON_ACTIVE@", BUTTON_ACTIVE},
        {"@BUTTON_PRESSED@", BUTTON_PRESSED},
        {"@DISABLED_TEXT@", DISABLED_TEXT},
        {"@DANGER_ACTIVE@", DANGER_ACTIVE},
        {"@DANGER_PRESSED@", DANGER_PRESSED},
        {"@SCROLL_THUMB@", SCROLL_THUMB},
        {"@HEADING@", HEADING},
        {"@HEADING_ACTIVE@", HEADING_ACTIVE},
    };
    // Latin-1 is enough while the template holds plain ASCII; a character beyond that would be
    // read byte by byte and garbled.
    QString css = QString::fromLatin1(STYLE_SHEET_TEMPLATE);
    // Style sheets draw arrows only from image files; without them the
    // buttons simply show no arrow.
    css.replace(QLatin1String("@IMAGES@"), QDir::fromNativeSeparators(qstr(package_dir() / "assets" / "theme")));
    for (const auto& [token, colour] : colours) css.replace(QLatin1String(token), QLatin1String(colour));

    // Captures the size and the weight. The size is whole digits only: a placeholder such as
    // @font:13.5:bold@ would not match and would stay in the sheet. Being static, the pattern is
    // built once.
    static const QRegularExpression font_token(QStringLiteral("@font:(\\d+):(bold|normal)@"));
    QString result;
    qsizetype last = 0;
    // Copies the text before each match, then the expanded font, into a separate string. css
    // itself is not changed, so the match offsets stay valid although the replacements differ in
    // length from the placeholders.
    for (auto it = font_token.globalMatch(css); it.hasNext();) {
        const auto match = it.next();
        result += QStringView(css).sliced(last, match.capturedStart() - last);
        // @font:22:bold@ turns into a family, a size of 22pt (16.5pt on Windows) and the weight
        // bold. The text ends with its own semicolon, which is why the template writes none after
        // a font placeholder. The quotes keep a family with a space, such as Segoe UI, in one
        // piece, and arg formats the number with a decimal point whatever the locale.
        result += QStringLiteral("font-family: \"%1\"; font-size: %2pt; font-weight: %3;")
                      .arg(family)
                      .arg(match.captured(1).toDouble() * font_point_scale())
                      .arg(match.captured(2));
        last = match.capturedEnd();
    }
    // The rest after the last placeholder; without any match last is still 0 and this copies the
    // whole sheet.
    result += QStringView(css).sliced(last);
    return result;
}

// Builds the colours for what no style sheet rule sets, from the same constants as the sheet, so
// both kinds of widgets match.
QPalette theme_palette()
{
    // Roles not set below keep the values of a default-constructed palette.
    QPalette palette;
    const QColor bg(BG), surface(SURFACE), text(TEXT), disabled(DISABLED_TEXT);
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, bg);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(Qt::white));
    // Selected text here is white on the accent colour, while the combo box lists and the file
    // views have sheet rules that use the SELECTION colour and keep the normal text colour.
    palette.setColor(QPalette::Highlight, QColor(ACCENT));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Link, QColor(ACCENT));
    palette.setColor(QPalette::PlaceholderText, QColor(MUTED));
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Light, surface);
    palette.setColor(QPalette::Midlight, QColor(BORDER));
    palette.setColor(QPalette::Mid, QColor(BORDER));
    // setColor without a group writes the active, inactive and disabled groups alike, so this has
    // to follow the calls above, which would otherwise overwrite the disabled text colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

}  // namespace

// The name is settled at compile time for each platform. Where that family is not installed, Qt's
// font matching picks a substitute.
QString font_family()
{
#if defined(_WIN32)
    return QStringLiteral("Segoe UI");
#elif defined(__APPLE__)
    return QStringLiteral("Helvetica Neue");
#else
    return QStringLiteral("Helvetica");
#endif
}

QFont theme_font(const QString& family, double points, bool bold)
{
    QFont font(family);
    font.setPointSizeF(points * font_point_scale());
    font.setBold(bold);
    return font;
}

// Needs a live QApplication, since nearly everything here is set on it. A null root is allowed and
// leaves only the application-wide part. The returned family is the one used in the sheet, for
// callers that build fonts with theme_font.
QString apply_theme(QWidget* root)
{
    const QString family = font_family();

    // The base style goes first: switching styles may reset the palette.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);

    // Defaults for widgets without a named style (labels, menus, text areas,
    // dialogs). Class palettes are used for text areas so that their field is
    // the window colour, as a widget's own palette still overrides them.
    const QPalette palette = theme_palette();
    QApplication::setPalette(palette);
    QPalette text_area = palette;
    text_area.setColor(QPalette::Base, QColor(BG));
    // This must come after the general palette, because setting a palette without a class name
    // discards those set for classes. Both names are needed: QPlainTextEdit does not derive from
    // QTextEdit.
    for (const char* kind : {"QTextEdit", "QPlainTextEdit"}) QApplication::setPalette(text_area, kind);
    QApplication::setFont(theme_font(family, DEFAULT_FONT_SIZE));

    if (root) {
        // Starts from the palette root has by now, so the other theme colours stay. Setting Window
        // on the widget itself makes that role its own, which a later application palette does not
        // replace.
        QPalette window = root->palette();
        window.setColor(QPalette::Window, QColor(BG));
        root->setPalette(window);
        root->setAutoFillBackground(true);
    }

    // Replaces any earlier application sheet as a whole. Widgets that already exist are styled
    // again, so they need not be created after this call.
    qApp->setStyleSheet(style_sheet(family));
    return family;
}

// Gives a widget one of the named styles and shows it at once; it can be called again to change
// the style. The widget must not be null. The name must equal the one in a rule exactly, and the
// rule's class must fit too: a name that matches nothing leaves only the general rules, such as
// those for every QPushButton.
void set_style(QWidget* widget, const char* style_name)
{
    widget->setProperty("tstyle", QString::fromLatin1(style_name));
    // Plain QWidget subclasses paint a style-sheet background only when asked to.
    if (QString::fromLatin1(style_name).endsWith(QLatin1String("TFrame"))) {
        // The suffix covers TFrame, Header.TFrame and Surface.TFrame, the frame rules of the
        // template. A frame style with another ending would show no background on such a widget.
        widget->setAttribute(Qt::WA_StyledBackground, true);
    }
    // Rules of children may select on this widget's style (the headings of a table).
    QStyle* style = widget->style();
    // Qt matches property selectors when it polishes a widget, so a changed property alone has no
    // visible effect. Unpolishing first drops what the old style name had set.
    style->unpolish(widget);
    style->polish(widget);
    // findChildren goes through all levels, not just direct children, so the cost grows with the
    // whole subtree; styling a container before filling it is cheaper. Each child is polished by
    // its own style(), which may differ from the parent's.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    widget->update();
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/document_preview_render.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "tarnfold/palette.h"
#include "tarnfold/preview/file_icon_service.h"
#include "tarnfold/preview/office/ooxml_package.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/image_decode.h"
#include "tarnfold/utils/image_scale.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

namespace colour {
// Draws still previews of Word, Excel, PowerPoint and ZIP files as RGB888 images. The public
// functions at the end read a file and hand the parsed contents to a renderer, which lays them out
// from top to bottom at fixed pixel positions. Drawing goes through a canvas that can also record
// each text in a log, while shared helpers choose fonts, measure ink, wrap and shorten text. Each
// renderer keeps its canvas in an inner block, so that painting has ended before the image is
// converted. Apart from the font families, remembered under a mutex, calls share no changing state
// here.
const QColor PAGE_BG("#E8E8ED");
const QColor PAGE_WHITE("#FFFFFF");
const QColor INK(TEXT);
const QColor MUTED(tarnfold::MUTED);
const QColor WORD_ACCENT("#2B579A");
const QColor EXCEL_HEADER("#217346");
const QColor EXCEL_HEADER_TEXT("#FFFFFF");
const QColor EXCEL_BAND("#E2EFDA");
const QColor EXCEL_GRID("#D0D0D0");
const QColor EXCEL_ROW_HEAD("#F3F3F3");
const QColor PPT_FALLBACK_BG("#1B4F72");
const QColor SHADOW(0, 0, 0, 38);
const QColor HARD_SHADOW("#D8D8DC");
const QColor TABLE_HEAD("#F3F6FB");
const QColor TABLE_BORDER("#C5D0E0");
const QColor ZIP_HEADER("#E67E22");
const QColor ZIP_HEADER_DARK("#C95D0C");
const QColor ZIP_BAND("#FFF6EC");
const QColor ZIP_LINE("#F0E4D4");
const QColor ZIP_SUMMARY("#FFE8D2");
const QColor ZIP_HEADINGS("#F7F1EA");
const QColor FOLDER_BODY("#F5B041");
const QColor FOLDER_TAB("#F8C471");
}  // namespace colour

const QString ELLIPSIS = QStringLiteral("…");

// Longer texts cannot show on a page; wrapping them whole would only cost time.
constexpr int MAX_WRAPPED_CHARS = 20000;

// Python-style floor division, also for negative numerators.
int floor_div(int a, int b)
{
    // Plain integer division rounds towards zero: -5 / 2 is -2 there, but -3 here.
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}

// A QPainter over an RGB image with the drawing conventions of the previews:
// rectangles by inclusive corners, text by the top of its ascent.
class Canvas {
public:
    Canvas(QImage& image, detail::TextLog* log) : painter_(&image), log_(log) {}

    QPainter& painter() { return painter_; }

    void fill(int x0, int y0, int x1, int y1, const QColor& c)
    {
        // Both corners belong to the rectangle, hence the + 1: corners 16 and 56 cover 41 pixels.
        painter_.fillRect(QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1), c);
    }

    void outlined(int x0, int y0, int x1, int y1, const QColor& inside, const QColor& outline)
    {
        // The whole rectangle is painted in the outline colour and then covered up to one pixel
        // from each edge. A box too thin to have an inside keeps the outline colour throughout.
        fill(x0, y0, x1, y1, outline);
        if (x1 - x0 >= 2 && y1 - y0 >= 2) fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, inside);
    }

    void rounded(int x0, int y0, int x1, int y1, double radius, const QColor& c)
    {
        // Saving and restoring keeps the antialiasing, pen and brush from leaking into later
        // drawing on the same painter.
        painter_.save();
        painter_.setRenderHint(QPainter::Antialiasing);
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(c);
        painter_.drawRoundedRect(QRectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1), radius, radius);
        painter_.restore();
    }

    void text(QPointF origin, const QString& text, const QFont& font, const QColor& c, int size, bool bold)
    {
        painter_.setFont(font);
        painter_.setPen(c);
        // Qt places text by its baseline, so the ascent is added to an origin that means the top.
        // The log records the origin as the caller gave it.
        painter_.drawText(QPointF(origin.x(), origin.y() + QFontMetrics(font).ascent()), text);
        if (log_) log_->push_back({text, origin, size, bold, c});
    }

private:
    QPainter painter_;
    // Not owned and may be null, in which case nothing is recorded; a log that is given must
    // outlive the canvas.
    detail::TextLog* log_;
};

// A font of the lookup with what the log records of it.
struct Font {
    QFont font;
    int size;
    bool bold;
};

Font make_font(int size, bool bold = false)
{
    return {detail::font(size, bold), size, bold};
}

void draw_text(Canvas& canvas, QPointF origin, const QString& text, const Font& f, const QColor& c)
{
    canvas.text(origin, text, f.font, c, f.size, f.bold);
}

QImage rgb_canvas(int width, int height, const QColor& fill)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- Word ----

constexpr int WORD_W = 794, WORD_H = 1020;
// The page starts 20 pixels into the image and has side margins of 48, so text starts at x = 68
// and may be 794 - 96 = 698 wide.
constexpr int WORD_LEFT = 20 + 48, WORD_TOP = 20 + 44, WORD_TEXT_W = WORD_W - 96;
// The last y at which something may start: 20 + 1020 - 40 = 1000, 40 pixels above the page's lower
// edge.
constexpr int WORD_BOTTOM = 20 + WORD_H - 40;
constexpr int WORD_TABLE_ROWS = 18, WORD_CELL_CHARS = 18, WORD_ROW_H = 26;

// ---- Excel ----

constexpr int SHEET_ROWS = 18, SHEET_COLS = 8;
constexpr int COL_W = 96, ROW_H = 28, GUTTER = 40;
// 40 + 8 * 96 + 28 = 836. The renderer also uses literal positions derived from these constants,
// so both have to change together.
constexpr int SHEET_W = GUTTER + SHEET_COLS * COL_W + 28;
constexpr int SHEET_CELL_CHARS = 14;

// ---- PowerPoint ----

constexpr int SLIDE_W = 960;
// A slide far taller than wide only comes from a broken or hostile file;
// PowerPoint itself keeps sides within 1:56.
constexpr int MAX_SLIDE_H = 10 * SLIDE_W;

// Python's str.splitlines for the breaks a text frame holds.
QStringList split_lines(const QString& text)
{
    // Blank lines between breaks are kept, but a break at the very end adds no line: "a\n\nb\n"
    // gives "a", "" and "b".
    QStringList lines;
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == QChar(0x2028) || c == QChar(0x2029)) {
            lines << current;
            current.clear();
            // A carriage return followed by a line feed is one break, so the second character is
            // skipped.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) lines << current;
    return lines;
}

// The picture of a slide shape, scaled to width x height, or a null image.
QImage slide_picture(const office::PptxPresentation& presentation, const office::PptxShape& shape, int width,
                     int height, std::map<std::string, QImage>& decoded)
{
    try {
        // Decoded pictures are keyed by image part, at their full size, so shapes that share a
        // part decode it once and each scale it to their own box.
        auto it = decoded.find(shape.image_part);
        if (it == decoded.end()) {
            const std::optional<std::string> bytes = presentation.image_bytes(shape);
            QImage image;
            if (bytes) image = to_rgb(decode_image(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()))));
            // Kept even when undecodable: a picture used a thousand times is read once.
            it = decoded.emplace(shape.image_part, image).first;
        }
        if (it->second.isNull()) return {};
        return lanczos_resize(it->second, width, height);
    } catch (const std::exception&) {
        // Remembers a part whose reading or decoding threw, so it is not tried again. If only the
        // scaling threw, the part is already in the map and emplace leaves its decoded picture
        // alone.
        decoded.emplace(shape.image_part, QImage());
        return {};
    }
}

// ---- ZIP ----

constexpr int CARD_W = 760, HEADER_H = 88, ZIP_ROW_H = 40;
constexpr int ZIP_LABEL_CHARS = 42, MAX_DEPTH = 6;

struct ListedEntry {
    QString name;
    bool is_dir;
    std::uint64_t size;
    int depth;
    std::u32string sort_key;
    std::size_t stored_index;
};

// Folders first, then by lower-cased name; equal names keep their stored order.
bool listed_before(const ListedEntry& a, const ListedEntry& b)
{
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.sort_key != b.sort_key) return a.sort_key < b.sort_key;
    // The index differs for every entry, so no two entries tie and the result does not depend on
    // the sorting algorithm being stable.
    return a.stored_index < b.stored_index;
}

// A word of the drawing in `locale`; safe on the preview workers.
QString word(const std::string& locale, std::string_view key, const std::vector<I18nArg>& params = {})
{
    return qstr(get_i18n().t_in(locale, key, params));
}

QString counted(const std::string& locale, std::size_t count, std::string_view one, std::string_view many)
{
    // Only a count of exactly 1 takes the singular key; 0 takes the plural.
    return word(locale, count == 1 ? one : many, {{"count", std::to_string(count)}});
}

}  // namespace

namespace detail {

// Counts code points rather than UTF-16 units, so a surrogate pair is never cut in half. The
// ellipsis is part of the limit: 19 characters with a limit of 18 become 17 and the ellipsis.
// `max_chars` must be at least 1.
QString truncate(const QString& text, int max_chars)
{
    const QList<uint> points = text.toUcs4();
    if (points.size() <= max_chars) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), max_chars - 1) + ELLIPSIS;
}

// Tries the files in order and uses the first that yields a family; the default font is returned
// when none does.
QFont font(int size, bool bold)
{
    static const char* const regular_files[] = {
        "/System/Library/Fonts/Supplemental/Arial.ttf",
        "/Library/Fonts/Arial.ttf",
        "C:\\Windows\\Fonts\\arial.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    };
    static const char* const bold_files[] = {
        "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
        "/Library/Fonts/Arial Bold.ttf",
        "C:\\Windows\\Fonts\\arialbd.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    };
    // A file is registered once per process; its family (empty when it did
    // not load) is remembered. Two workers may ask at the same time.
    static std::mutex mutex;
    static std::map<std::string, QString> families;

    for (const char* file : bold ? bold_files : regular_files) {
        QString family;
        {
            // Held over both the lookup and the registration, so two workers cannot register the
            // same file twice. It is released before the font is built.
            std::lock_guard lock(mutex);
            auto it = families.find(file);
            if (it == families.end()) {
                if (QFile::exists(QString::fromUtf8(file))) {
                    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
                    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
                    if (!names.isEmpty()) family = names.front();
                }
                // Missing and unloadable files are stored too, with an empty family, so later
                // calls skip them without touching the disk.
                it = families.emplace(file, family).first;
            }
            family = it->second;
        }
        if (family.isEmpty()) continue;
        QFont f(family);
        // Sizes are in pixels, so the text does not grow or shrink with the screen's resolution
        // while the layout around it stays fixed.
        f.setPixelSize(size);
        f.setWeight(bold ? QFont::Bold : QFont::Normal);
        return f;
    }
    return QFont();
}

// Gives the box of the drawn pixels relative to the point where the canvas draws the text. With an
// ascent of 14, ink that starts 10 above the baseline and is 10 high has top 4 and bottom 14. Text
// without ink gives an empty box.
TextBox text_box(const QString& text, const QFont& font)
{
    if (text.isEmpty()) return {};
    const QFontMetrics metrics(font);
    const QRect ink = metrics.tightBoundingRect(text);
    if (ink.isEmpty()) return {};
    // The ink box is relative to the baseline; the origin is the top of the ascent.
    const int ascent = metrics.ascent();
    return {ink.left(), ink.top() + ascent, ink.left() + ink.width(), ink.top() + ink.height() + ascent};
}

// Greedy wrapping: words are added to a line for as long as its ink ends within `max_width`. Runs
// of white space, line breaks included, become one space. A single word wider than the limit is
// not broken but gets a line to itself, so callers must expect lines that are too wide.
std::vector<QString> wrap(const QString& text, const QFont& font, int max_width)
{
    std::vector<QString> words;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty()) words.push_back(std::exchange(word, QString()));
        } else {
            word += c;
        }
    }
    if (!word.isEmpty()) words.push_back(word);
    // Blank text still gives one empty line, so the result is never empty and front() below has a
    // word to take.
    if (words.empty()) return {QString()};

    std::vector<QString> lines;
    QString line = words.front();
    for (std::size_t i = 1; i < words.size(); ++i) {
        const QString candidate = line + ' ' + words[i];
        // The right edge is tested, not the ink width, because the distance from the origin to the
        // first ink also takes up room on the line.
        if (text_box(candidate, font).right <= max_width) {
            line = candidate;
        } else {
            lines.push_back(line);
            line = words[i];
        }
    }
    lines.push_back(line);
    return lines;
}

// The image is 48 larger than the page each way, which leaves room for the surrounding background
// and the shadow. For a width of 794 the image is 842 wide, the page runs from 20 to 814 and the
// shadow from 28 to 822.
Page new_page(int width, int height)
{
    Page page{rgb_canvas(width + 48, height + 48, colour::PAGE_BG), QPoint(20, 20)};
    Canvas canvas(page.image, nullptr);
    // Drawn before the page, which covers all of it but a strip along the right and bottom edges.
    canvas.rounded(28, 28, 28 + width, 28 + height, 2, colour::SHADOW);
    canvas.fill(20, 20, 20 + width, 20 + height, colour::PAGE_WHITE);
    return page;
}

void draw_type_badge(QPainter& painter, int x, int y, FileKind kind)
{
    const KindBadge& badge = kind_badge(kind);
    // The painter belongs to the caller, so its pen, brush, font and hints are put back at the
    // end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(badge.color));
    painter.drawRoundedRect(QRectF(x, y, 23, 23), 5, 5);
    const QFont letter_font = font(11, true);
    const QString letter(QChar::fromLatin1(badge.letter));
    const TextBox box = text_box(letter, letter_font);
    // The letter's drawn pixels, not its advance, are centred in the square.
    const double left = x + (22.0 - box.width()) / 2 - box.left;
    // The box need not start at 0, so its offset is taken off again: ink 8 high that begins at 3
    // gives y + 7 - 3 = y + 4.
    const double top = y + (22.0 - box.height()) / 2 - box.top;
    painter.setFont(letter_font);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(left, top + QFontMetrics(letter_font).ascent()), letter);
    painter.restore();
}

void draw_folder_badge(QPainter& painter, int x, int y)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour::FOLDER_TAB);
    // The tab reaches down to y + 11 and the body starts at y + 8, so the body, drawn second,
    // hides the tab's lower edge and the two look joined.
    painter.drawRoundedRect(QRectF(x + 2, y + 4, 10, 7), 2, 2);
    painter.setBrush(colour::FOLDER_BODY);
    painter.drawRoundedRect(QRectF(x, y + 8, 23, 15), 3, 3);
    painter.restore();
}

// The first paragraph that states any size decides for the whole shape. Within it the paragraph's
// default goes before the sizes of its runs; paragraphs without a size are passed over.
int pptx_font_size(const office::PptxShape& shape, int fallback)
{
    if (!shape.has_text_frame) return fallback;
    for (const office::PptxParagraph& paragraph : shape.paragraphs) {
        std::optional<double> points = paragraph.default_size;
        for (std::size_t i = 0; !points && i < paragraph.run_sizes.size(); ++i) points = paragraph.run_sizes[i];
        if (points) {
            // Points become pixels at 96 per inch: 18 points give 24. The limits are applied
            // before the conversion to int, so an absurd size in the file cannot overflow it; 40
            // points give 53 and end up as 42.
            const double pixels = std::trunc(*points * 96.0 / 72.0);
            return static_cast<int>(std::clamp(pixels, 11.0, 42.0));
        }
    }
    return fallback;
}

// Moves one cursor, `y`, down a single page and stops once it passes the lower limit, so a long
// document costs no more layout than the page shows.
QImage render_docx_document(const office::DocxDocument& document, TextLog* log)
{
    Page page = new_page(WORD_W, WORD_H);
    const Font title = make_font(22, true), heading = make_font(16, true), body = make_font(13),
               cell_font = make_font(11);
    {
        Canvas canvas(page.image, log);
        canvas.fill(20, 20, 814, 28, colour::WORD_ACCENT);
        int y = WORD_TOP;
        // Tests where the next item would start, not where it would end. A table row that starts
        // at 1000 ends at 1026, still within the page, whose edge is at 1040.
        const auto full = [&] { return y > WORD_BOTTOM; };

        for (const office::DocxBlock& block : document.blocks) {
            if (full()) break;
            if (const auto* paragraph = std::get_if<office::DocxParagraph>(&block)) {
                const QString text = truncate(qstr(paragraph->text).trimmed(), MAX_WRAPPED_CHARS);
                // An empty paragraph draws nothing but keeps a gap of 10 pixels, so the document's
                // spacing shows.
                if (text.isEmpty()) {
                    y += 10;
                    continue;
                }
                const std::string& style = paragraph->style_name;
                // Styles are matched by their beginning, so a name that continues after "Title" or
                // "Heading 1" gets the title font as well.
                const bool is_title = starts_with(style, "Title") || starts_with(style, "Heading 1");
                const Font& f = is_title ? title : starts_with(style, "Heading") ? heading : body;
                const int gap = is_title ? 16 : starts_with(style, "Heading") ? 12 : 8;
                for (const QString& line : wrap(text, f.font, WORD_TEXT_W)) {
                    if (full()) break;
                    const TextBox box = text_box(line, f.font);
                    // A word too long to wrap can make the line wider than the page. The
                    // difference is then negative and the line sticks out equally on both sides:
                    // 804 wide gives 20 + floor(-10 / 2) = 15.
                    const int x = paragraph->centered ? 20 + floor_div(WORD_W - box.width(), 2) : WORD_LEFT;
                    draw_text(canvas, QPointF(x, y), line, f, colour::INK);
                    // The step follows the line's ink, with a floor of 16 so that lines of low
                    // letters do not crowd together: ink 11 high advances 20 pixels, ink 22 high
                    // advances 26.
                    y += std::max(16, box.height()) + 4;
                }
                if (full()) break;
                y += gap;
            } else {
                const auto& table = std::get<office::DocxTable>(block);
                if (table.rows.empty()) continue;
                // A table that declares no columns counts as one column, which also keeps the
                // division below from dividing by zero.
                const int columns = std::max(1, table.grid_columns);
                // Four columns get 698 / 4 = 174 pixels each. Twenty would get 34, so they take
                // the minimum of 48 and run past the page's right side.
                const int column_w = std::max(48, WORD_TEXT_W / columns);
                const std::size_t rows = std::min<std::size_t>(table.rows.size(), WORD_TABLE_ROWS);
                for (std::size_t r = 0; r < rows && !full(); ++r) {
                    const auto& cells = table.rows[r];
                    const QColor& fill = r == 0 ? colour::TABLE_HEAD : colour::PAGE_WHITE;
                    for (std::size_t c = 0; c < cells.size() && c < static_cast<std::size_t>(columns); ++c) {
                        const int x = WORD_LEFT + static_cast<int>(c) * column_w;
                        // Cells past the image's edge would be cut off entirely.
                        if (x >= page.image.width()) break;
                        // The right corner of a cell is the left corner of the next one, so
                        // neighbours share a single border line instead of showing two.
                        canvas.outlined(x, y, x + column_w, y + WORD_ROW_H, fill, colour::TABLE_BORDER);
                        QString text = qstr(cells[c]);
                        // A cell has room for one line, so its line breaks become spaces before it
                        // is shortened.
                        text.replace('\n', ' ');
                        text = text.trimmed();
                        if (!text.isEmpty()) {
                            draw_text(canvas, QPointF(x + 6, y + 6), truncate(text, WORD_CELL_CHARS), cell_font,
                                      colour::INK);
                        }
                    }
                    y += WORD_ROW_H;
                }
                if (full()) break;
                y += 14;
            }
        }
    }
    return page.image.convertToFormat(QImage::Format_RGB888);
}

QImage render_xlsx_sheet(const std::optional<office::XlsxSheet>& sheet, TextLog* log, const std::string& locale)
{
    // Without a sheet there are no rows, so the row loop, which dereferences `sheet`, is never
    // entered; the title bar and the column letters are still drawn.
    const std::size_t rows = sheet ? std::min<std::size_t>(sheet->rows.size(), SHEET_ROWS) : 0;
    const QString name = sheet ? qstr(sheet->title) : word(locale, "preview.defaultSheet");
    // Grows with the rows shown: none gives 64 + 28 + 28 = 120, the full 18 give 64 + 19 * 28 + 28
    // = 624.
    const int sheet_h = 64 + (static_cast<int>(rows) + 1) * ROW_H + 28;
    QImage image = rgb_canvas(SHEET_W + 32, sheet_h + 32, colour::PAGE_BG);
    {
        Canvas canvas(image, log);
        canvas.fill(22, 22, 16 + SHEET_W + 6, 16 + sheet_h + 6, colour::HARD_SHADOW);
        canvas.fill(16, 16, 16 + SHEET_W, 16 + sheet_h, colour::PAGE_WHITE);
        const Font header = make_font(12, true), cell_font = make_font(11);

        // The right edge is 16 + SHEET_W = 852. Below, 56 is 16 + GUTTER and 80 is 52 + ROW_H.
        canvas.fill(16, 16, 852, 52, colour::EXCEL_HEADER);
        draw_text(canvas, QPointF(28, 26), name, header, colour::EXCEL_HEADER_TEXT);

        canvas.fill(16, 52, 56, 80, colour::EXCEL_ROW_HEAD);
        for (int c = 0; c < SHEET_COLS; ++c) {
            const int x = 56 + c * COL_W;
            canvas.outlined(x, 52, x + COL_W, 80, colour::EXCEL_ROW_HEAD, colour::EXCEL_GRID);
            // One letter per column, which holds for up to 26 columns.
            const QString letter(QChar('A' + c));
            draw_text(canvas, QPointF(x + (COL_W - text_box(letter, header.font).width()) / 2.0, 58), letter, header,
                      colour::MUTED);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            // The + 1 skips the row of column letters, so the first data row starts at 52 + 28 =
            // 80.
            const int y = 52 + (static_cast<int>(r) + 1) * ROW_H;
            const QColor& fill = r % 2 == 0 ? colour::EXCEL_BAND : colour::PAGE_WHITE;
            canvas.outlined(16, y, 56, y + ROW_H, colour::EXCEL_ROW_HEAD, colour::EXCEL_GRID);
            const QString number = QString::number(r + 1);
            // Right-aligned to x = 46, ten pixels before the grid: a number 12 wide starts at 34.
            draw_text(canvas, QPointF(16 + GUTTER - 10 - text_box(number, cell_font.font).width(), y + 7), number,
                      cell_font, colour::MUTED);
            const auto& cells = sheet->rows[r];
            for (int c = 0; c < SHEET_COLS; ++c) {
                const int x = 56 + c * COL_W;
                canvas.outlined(x, y, x + COL_W, y + ROW_H, fill, colour::EXCEL_GRID);
                // Rows may be shorter than the grid; the missing cells count as empty, and their
                // boxes are drawn all the same.
                const QString value =
                    static_cast<std::size_t>(c) < cells.size() ? qstr(cells[static_cast<std::size_t>(c)]) : QString();
                if (!value.isEmpty()) {
                    draw_text(canvas, QPointF(x + 6, y + 7), truncate(value, SHEET_CELL_CHARS), cell_font,
                              colour::INK);
                }
            }
        }
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

// Scales the first slide to a width of 960 and paints its shapes in stored order, so later shapes
// cover earlier ones.
QImage render_pptx_presentation(const office::PptxPresentation& presentation, TextLog* log, const std::string& locale)
{
    const double slide_w = static_cast<double>(presentation.slide_width.value_or(10 * EMU_PER_INCH));
    // Multiplied before dividing, to keep the half inch. A presentation without a size counts as
    // 10 by 7.5 inches, which gives a height of 960 * 7.5 / 10 = 720.
    const double slide_h = static_cast<double>(presentation.slide_height.value_or(EMU_PER_INCH * 15 / 2));
    // The width is a divisor in the next step and must be positive. A height of 0 is let through
    // and becomes one pixel.
    if (!(slide_w > 0) || !(slide_h >= 0)) throw office::OfficeReadError("Tamaño de diapositiva no válido");
    const double scale = SLIDE_W / slide_w;
    // Clamped while still a double, since converting a value beyond the range of int would be
    // undefined.
    const int height = static_cast<int>(std::clamp(std::trunc(slide_h * scale), 1.0, double(MAX_SLIDE_H)));
    QImage image = rgb_canvas(SLIDE_W, height, colour::PPT_FALLBACK_BG);
    {
        Canvas canvas(image, log);
        if (!presentation.first_slide) {
            draw_text(canvas, QPointF(40, 40), word(locale, "preview.emptyPresentation"), make_font(18), Qt::white);
        } else {
            const office::PptxSlide& slide = *presentation.first_slide;
            // Fills the whole image, so it has to come before the first shape.
            if (const auto& rgb = slide.background_rgb) image.fill(QColor((*rgb)[0], (*rgb)[1], (*rgb)[2]));
            std::map<std::string, QImage> decoded;
            const auto scaled = [&](const std::optional<std::int64_t>& emu) {
                // The limit fits an int and also leaves room for adding two such values: top +
                // height reaches at most 2,000,000,000, below the maximum of 2,147,483,647.
                const double v = std::trunc(static_cast<double>(emu.value_or(0)) * scale);
                return static_cast<int>(std::clamp(v, -1e9, 1e9));
            };
            for (const office::PptxShape& shape : slide.shapes) {
                const int left = scaled(shape.left), top = scaled(shape.top);
                const int width = std::max(1, scaled(shape.width)), height_px = std::max(1, scaled(shape.height));
                // Missing, zero and negative sizes were raised to 1 above, so this drops them
                // together with shapes too small to see.
                if (width <= 1 || height_px <= 1) continue;
                if (shape.is_picture) {
                    // Far larger than the slide only in a hostile file; not worth the memory.
                    if (width > 4 * SLIDE_W || height_px > 4 * std::max(SLIDE_W, height)) continue;
                    const QImage picture = slide_picture(presentation, shape, width, height_px, decoded);
                    if (!picture.isNull()) canvas.painter().drawImage(left, top, picture);
                    continue;
                }
                if (!shape.has_text_frame) continue;
                const QString text = qstr(shape.text()).trimmed();
                if (text.isEmpty()) continue;
                // The type is searched for the word, so longer type names that contain TITLE count
                // as titles too.
                const bool is_title =
                    shape.is_placeholder && shape.placeholder_type.find("TITLE") != std::string::npos;
                const Font f = make_font(pptx_font_size(shape, is_title ? 28 : 16), is_title);
                // Very narrow shapes still wrap at 40 pixels, and their text may run past the
                // shape.
                const int wrap_w = std::max(40, width - 8);
                // The shape's upper left corner, moved inside the image when the shape starts
                // outside it, because only pixels of the image can be read: a left of -50 becomes
                // 0.
                const QPoint probe(std::clamp(left, 0, image.width() - 1), std::clamp(top, 0, image.height() - 1));
                int y = top;
                for (const QString& raw_line : split_lines(text)) {
                    const QString line = truncate(raw_line.trimmed(), MAX_WRAPPED_CHARS);
                    if (line.isEmpty()) {
                        y += 8;
                        continue;
                    }
                    for (const QString& piece : wrap(line, f.font, wrap_w)) {
                        // Leaves only the pieces of this line. The cursor never moves up, so any
                        // later line stops at its first piece.
                        if (y > top + height_px) break;
                        // Read before each piece: earlier pieces may have drawn over the probe.
                        const QColor under = image.pixelColor(probe);
                        // Only the red channel decides between dark and white text. The fallback
                        // background has a red of 0x1B = 27, so text on it is white.
                        draw_text(canvas, QPointF(left, y), piece, f, under.red() > 140 ? colour::INK : Qt::white);
                        y += std::max(18, text_box(piece, f.font).height()) + 4;
                    }
                }
            }
        }
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

// One pass counts everything for the summary and keeps just the rows to draw; the card's height is
// then computed from those rows before any drawing starts.
QImage render_zip_listing(const std::string& archive_name, const std::vector<ZipEntryStat>& stored,
                          TextLog* log, const std::string& locale)
{
    // Only the first rows are drawn, so only they are kept: an archive of
    // millions of entries costs one pass, not a sort of all of them.
    std::vector<ListedEntry> entries;  // a heap whose front is the last of the rows kept
    std::size_t files = 0, folders = 0, listed = 0;
    std::uint64_t total = 0;
    for (std::size_t index = 0; index < stored.size(); ++index) {
        QString name = qstr(stored[index].name);
        // Backslashes become slashes first, because the folder test, the depth and the label all
        // look for slashes.
        name.replace('\\', '/');
        // Such entries have nothing to show. They are left out of `listed` as well, so the number
        // of further entries stays right.
        if (name.isEmpty() || name == QLatin1String("/")) continue;
        ++listed;
        const bool is_dir = name.endsWith('/');
        if (is_dir) {
            ++folders;
        } else {
            ++files;
            const std::uint64_t size = stored[index].size;
            // Sizes are whatever the archive declares, so the sum stops at the maximum instead of
            // wrapping round to a small total.
            total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + size;
        }
        // Compared as code points, so characters outside the basic plane sort after all others,
        // which UTF-16 units would not ensure.
        const QList<uint> key = name.toLower().toUcs4();
        // The depth is the number of folders above the entry. A folder's own closing slash does
        // not count: "a/b/c.txt" has depth 2, "a/b/" has depth 1.
        ListedEntry entry{name, is_dir, stored[index].size, static_cast<int>(name.count('/')) - (is_dir ? 1 : 0),
                          std::u32string(key.begin(), key.end()), index};
        if (entries.size() < ZIP_VISIBLE) {
            entries.push_back(std::move(entry));
            std::push_heap(entries.begin(), entries.end(), listed_before);
        } else if (listed_before(entry, entries.front())) {
            // The new entry goes before the last row kept, so it takes that row's place: pop_heap
            // moves the row to the back, where it is overwritten, and push_heap restores the
            // order. All heap calls must use the same comparison.
            std::pop_heap(entries.begin(), entries.end(), listed_before);
            entries.back() = std::move(entry);
            std::push_heap(entries.begin(), entries.end(), listed_before);
        }
    }
    // The heap only guarantees which entry is last; drawing needs them all in order.
    std::sort(entries.begin(), entries.end(), listed_before);
    const std::size_t visible = entries.size();
    const std::size_t extra = listed - visible;

    // An empty archive still gets the height of one row for its message: 88 + 32 + 40 + 52 = 212.
    // Another row is added when there are entries to mention but not to show.
    const int card_h = HEADER_H + 32 + ZIP_ROW_H * std::max<int>(1, static_cast<int>(visible)) +
                       (extra > 0 ? ZIP_ROW_H : 0) + 52;
    QImage image = rgb_canvas(CARD_W + 32, card_h + 32, colour::PAGE_BG);
    {
        Canvas canvas(image, log);
        canvas.fill(22, 22, 782, 16 + card_h + 6, colour::HARD_SHADOW);
        canvas.rounded(16, 16, 776, 16 + card_h, 10, colour::PAGE_WHITE);
        canvas.rounded(16, 16, 776, 104, 10, colour::ZIP_HEADER);
        // Squares off the lower corners of the rounded header, so that it meets the headings below
        // in a straight edge.
        canvas.fill(16, 92, 776, 104, colour::ZIP_HEADER);

        const Font title = make_font(18, true), meta = make_font(12), row = make_font(13), size_font = make_font(12);
        canvas.rounded(36, 38, 72, 74, 8, colour::ZIP_HEADER_DARK);
        draw_text(canvas, QPointF(47, 46), QStringLiteral("Z"), title, Qt::white);
        draw_text(canvas, QPointF(84, 40), qstr(archive_name), title, Qt::white);
        // The total is unsigned and may exceed what a signed 64-bit size can hold, so it is capped
        // before the conversion.
        const auto total_size = static_cast<std::int64_t>(
            std::min<std::uint64_t>(total, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        const QString summary = counted(locale, files, "preview.zipFile", "preview.zipFiles") +
                                QStringLiteral(" · ") +
                                counted(locale, folders, "preview.zipFolder", "preview.zipFolders") +
                                QStringLiteral(" · ") + qstr(format_size(total_size));
        draw_text(canvas, QPointF(84, 66), summary, meta, colour::ZIP_SUMMARY);

        canvas.fill(16, 104, 776, 132, colour::ZIP_HEADINGS);
        draw_text(canvas, QPointF(72, 110), word(locale, "table.name"), meta, colour::MUTED);
        draw_text(canvas, QPointF(680, 110), word(locale, "table.size"), meta, colour::MUTED);

        if (visible == 0) {
            draw_folder_badge(canvas.painter(), 52, 152);
            draw_text(canvas, QPointF(88, 156), word(locale, "preview.zipEmpty"), row, colour::MUTED);
        }
        for (std::size_t i = 0; i < visible; ++i) {
            const ListedEntry& entry = entries[i];
            // Rows start right below the headings, at y = 132; the fourth one starts at 132 + 3 *
            // 40 = 252.
            const int y = 132 + ZIP_ROW_H * static_cast<int>(i);
            if (i % 2 == 0) canvas.fill(16, y, 776, y + ZIP_ROW_H, colour::ZIP_BAND);
            canvas.fill(16, y + 39, 776, y + 39, colour::ZIP_LINE);
            // Sixteen pixels of indent per level, up to the sixth: deeper entries all start at 36
            // + 96 = 132, which leaves room for the name.
            const int badge_x = 36 + 16 * std::min(entry.depth, MAX_DEPTH);

            QString stripped = entry.name;
            while (stripped.endsWith('/')) stripped.chop(1);
            // Shows only the last part of the path: "docs/img/" gives "img". A name made of
            // slashes alone has no such part and is shown as stored.
            const QString label = display_name(stripped.isEmpty() ? entry.name : stripped.section('/', -1));
            if (entry.is_dir) {
                draw_folder_badge(canvas.painter(), badge_x, y + 9);
            } else {
                // The badge depends on the extension in the label alone; the entry's contents are
                // not read.
                draw_type_badge(canvas.painter(), badge_x, y + 9,
                                classify_extension(file_extension(utf8_to_path(label.toStdString()))));
            }
            draw_text(canvas, QPointF(badge_x + 32, y + 11), truncate(label, ZIP_LABEL_CHARS), row, colour::INK);
            const QString size = entry.is_dir ? QStringLiteral("—")
                                              : qstr(format_size(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                    entry.size, std::numeric_limits<std::int64_t>::max()))));
            // Sizes are right-aligned to x = 756, so the start depends on the width of the text:
            // 50 pixels wide starts at 706.
            draw_text(canvas, QPointF(756 - text_box(size, size_font.font).width(), y + 12), size, size_font,
                      colour::MUTED);
        }
        if (extra > 0) {
            // Goes right below the last row, in the space that the card's height reserved for this
            // case.
            draw_text(canvas, QPointF(40, 132 + ZIP_ROW_H * static_cast<int>(visible) + 12),
                      word(locale, "preview.zipMore", {{"count", std::to_string(extra)}}), meta, colour::MUTED);
        }
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

}  // namespace detail

QImage render_docx_preview(const std::filesystem::path& path)
{
    // Nothing is caught here or in the three functions below, so errors from reading reach the
    // caller.
    return detail::render_docx_document(office::read_docx(path));
}

QImage render_xlsx_preview(const std::filesystem::path& path)
{
    // Reads no more than the grid can show, so a huge sheet is not loaded for a few rows. These
    // limits must not fall below the renderer's.
    return detail::render_xlsx_sheet(office::read_active_sheet(path, SHEET_ROWS, SHEET_COLS));
}

QImage render_pptx_preview(const std::filesystem::path& path)
{
    return detail::render_pptx_presentation(office::read_pptx(path));
}

QImage render_zip_preview(const std::filesystem::path& path)
{
    // The temporary archive lives until the rendering call has returned, so the entries stay valid
    // even if they refer to it.
    return detail::render_zip_listing(path_to_utf8(path.filename()), ZipArchive(path).entries());
}

}  // namespace tarnfold

/*
 * Draws check boxes and lettered badges in memory and keeps each finished picture in cache_ under
 * a text key, so that it is painted only on the first request. A row picture is composed from the
 * check and badge pictures, and asking for it also fills their entries. Unknown kinds are folded
 * into KIND_OTHER before a key is built, which limits the cache to 29 pictures: 2 checks, 9 badges
 * and 18 rows. The pictures are returned as references into cache_, and no lock is taken, so calls
 * must not overlap between threads.
 */
#include "tarnfold/services/file_icon_service.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <array>
#include <utility>

#include "tarnfold/models/file_item.h"

namespace tarnfold {

namespace {

constexpr const char* CHECK_COLOR = "#2F80ED";

// KIND_OTHER must stay last, because kind_badge falls back to the last entry. The table is a
// function-local static, so references to its badges stay valid after the call.
const std::array<std::pair<const char*, KindBadge>, 9>& badge_table()
{
    static const std::array<std::pair<const char*, KindBadge>, 9> table{{
        {KIND_PDF, {"#E74C3C", 'P'}},
        {KIND_IMAGE, {"#27AE60", 'I'}},
        {KIND_DOCX, {"#2F80ED", 'W'}},
        {KIND_XLSX, {"#1E8449", 'X'}},
        {KIND_XLS, {"#196F3D", 'X'}},
        {KIND_PPTX, {"#D35400", 'P'}},
        {KIND_PPT, {"#B74600", 'P'}},
        {KIND_ZIP, {"#E67E22", 'Z'}},
        {KIND_OTHER, {"#8E8E93", 'F'}},
    }};
    return table;
}

// Kinds without a badge of their own share the cache entries of "other".
std::string badge_kind(const std::string& kind)
{
    const auto& table = badge_table();
    // One side is a std::string, so this compares the text and not the pointers.
    const bool known = std::any_of(table.begin(), table.end(),
                                   [&](const auto& entry) { return kind == entry.first; });
    return known ? kind : std::string(KIND_OTHER);
}

QImage transparent_canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the fill is what makes the unpainted parts
    // transparent.
    image.fill(Qt::transparent);
    return image;
}

// Pixel bounds (left, top) to (right, bottom) inclusive, as a fill area.
QRectF pixel_box(int left, int top, int right, int bottom)
{
    // Both bounds are inclusive, hence the + 1: 1 to 24 is 24 pixels wide and ends at coordinate
    // 25.
    return QRectF(left, top, right - left + 1, bottom - top + 1);
}

QPointF pixel_centre(int x, int y)
{
    // Whole coordinates lie on pixel corners. The half step centres a stroke on the pixel, so a
    // pen 3 wide covers it and one neighbour on each side.
    return QPointF(x + 0.5, y + 0.5);
}

// Both states start from the same accent-coloured box. The coordinates are fixed numbers, so a
// change of CHECK_SIZE resizes the canvas but not the drawing.
QImage draw_check(bool checked)
{
    QImage image = transparent_canvas(CHECK_SIZE, CHECK_SIZE);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor accent(CHECK_COLOR);
    const QRectF box = pixel_box(1, 1, 24, 24);
    painter.setBrush(accent);
    painter.drawRoundedRect(box, 6, 6);
    if (checked) {
        QPen pen(Qt::white, 3);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QPointF tick[] = {pixel_centre(7, 14), pixel_centre(11, 19), pixel_centre(20, 7)};
        painter.drawPolyline(tick, 3);
    } else {
        // The outline lies inside the box, so the white fill is the box shrunk by its width.
        constexpr qreal outline = 2;
        // Covers the inside with a 20 x 20 box at (3, 3) and leaves a ring of accent colour 2
        // pixels wide. The radius shrinks by the same 2, to 4, so the ring keeps its width round
        // the corners.
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box.adjusted(outline, outline, -outline, -outline), 6 - outline,
                                6 - outline);
    }
    return image;
}

QFont letter_font()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Set in pixels and not points, so the letter keeps its proportion to the badge whatever the
    // screen resolution.
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

QImage draw_badge(const KindBadge& badge)
{
    QImage image = transparent_canvas(ICON_SIZE, ICON_SIZE);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(badge.color));
    painter.drawRoundedRect(pixel_box(0, 0, ICON_SIZE - 1, ICON_SIZE - 1), 5, 5);

    // Centre the ink of the letter, not its advance box, so every letter sits in the middle.
    QPainterPath letter;
    // As a path the letter has measurable outlines. Its baseline is at y = 0, so the ink lies
    // mostly at negative y until it is moved.
    letter.addText(0, 0, letter_font(), QString(QChar::fromLatin1(badge.letter)));
    const QRectF ink = letter.boundingRect();
    // Subtracting left and top removes the ink's own offset. On a canvas 20 wide, ink 8 wide
    // starting at 1 moves by 6 - 1 = 5 and has 6 free pixels on each side.
    const QPointF offset((ICON_SIZE - ink.width()) / 2 - ink.left(),
                         (ICON_SIZE - ink.height()) / 2 - ink.top());
    painter.setBrush(Qt::white);
    painter.drawPath(letter.translated(offset));
    return image;
}

}  // namespace

const KindBadge& kind_badge(const std::string& kind)
{
    const auto& table = badge_table();
    for (const auto& [name, badge] : table) {
        if (kind == name) return badge;
    }
    // A kind without an entry gets the badge of KIND_OTHER.
    return table.back().second;
}

const QImage& FileIconService::check_photo(bool checked)
{
    const std::string key = checked ? "check:1" : "check:0";
    auto it = cache_.find(key);
    if (it == cache_.end()) it = cache_.emplace(key, draw_check(checked)).first;
    return it->second;
}

// The picture is the badge plus a transparent strip of ICON_TEXT_GAP on its right, so text placed
// directly after it keeps its distance.
const QImage& FileIconService::photo(const std::string& kind)
{
    // The badge with its gap is the one badge entry per kind; rows reuse it.
    const std::string known = badge_kind(kind);
    const std::string key = "badge:" + known;
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        QImage image = transparent_canvas(ICON_SIZE + ICON_TEXT_GAP, ICON_SIZE);
        QPainter painter(&image);
        painter.drawImage(0, 0, draw_badge(kind_badge(known)));
        // The painter must let go of the image before it is moved into the cache.
        painter.end();
        it = cache_.emplace(key, std::move(image)).first;
    }
    return it->second;
}

const QImage& FileIconService::row_photo(const std::string& kind, bool checked)
{
    const std::string known = badge_kind(kind);
    const std::string key = "row:" + known + (checked ? ":1" : ":0");
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        // The taller of the two parts fills the height and the other is centred: with sizes 26 and
        // 20 the badge starts at y = 3.
        const int height = std::max(CHECK_SIZE, ICON_SIZE);
        QImage image =
            transparent_canvas(CHECK_SIZE + CHECK_ICON_GAP + ICON_SIZE + ICON_TEXT_GAP, height);
        QPainter painter(&image);
        // This call and the one to photo may insert into cache_ themselves. The iterator from the
        // find above is therefore not used again but replaced by the result of emplace.
        painter.drawImage(0, (height - CHECK_SIZE) / 2, check_photo(checked));
        // The badge's gap becomes the row image's transparent right edge.
        painter.drawImage(CHECK_SIZE + CHECK_ICON_GAP, (height - ICON_SIZE) / 2, photo(known));
        painter.end();
        it = cache_.emplace(key, std::move(image)).first;
    }
    return it->second;
}

}  // namespace tarnfold

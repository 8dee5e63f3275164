// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/file_icon_service.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <utility>

namespace tarnfold {

namespace {

// The accent colour serves both states: it fills the whole box when checked and shows only as a
// frame when unchecked.
constexpr const char* CHECK_COLOR = "#2F80ED";

// A new QImage has uninitialised pixels, so without the fill the parts no shape covers would show
// garbage instead of transparency.
QImage transparent_canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Pixel bounds (left, top) to (right, bottom) inclusive, as a fill area.
QRectF pixel_box(int left, int top, int right, int bottom)
{
    // Both edges count as covered, hence the + 1: (1, 1, 24, 24) gives a 24-pixel square, which
    // leaves one transparent pixel on each side of the 26-pixel check box.
    return QRectF(left, top, right - left + 1, bottom - top + 1);
}

QPointF pixel_centre(int x, int y)
{
    // Whole coordinates are pixel corners to an antialiased painter; the half pixel puts a
    // stroke's middle on the pixel itself.
    return QPointF(x + 0.5, y + 0.5);
}

// The accent box is painted first in both states; a tick or a smaller white box then goes over it.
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
        painter.setBrush(Qt::white);
        // The radius shrinks with the box, 6 to 4, so the frame keeps an even width around the
        // corners.
        painter.drawRoundedRect(box.adjusted(outline, outline, -outline, -outline), 6 - outline,
                                6 - outline);
    }
    return image;
}

QFont letter_font()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // A size in pixels keeps the letter in proportion to the fixed badge whatever the screen's
    // DPI.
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
    letter.addText(0, 0, letter_font(), QString(QChar::fromLatin1(badge.letter)));
    const QRectF ink = letter.boundingRect();
    // Subtracting left and top cancels where the ink starts relative to the text origin. Ink 8
    // wide starting at 1 gets offset (22 - 8) / 2 - 1 = 6 and so covers 7 to 15, with 7 free on
    // both sides.
    const QPointF offset((ICON_SIZE - ink.width()) / 2 - ink.left(),
                         (ICON_SIZE - ink.height()) / 2 - ink.top());
    painter.setBrush(Qt::white);
    painter.drawPath(letter.translated(offset));
    return image;
}

}  // namespace

KindBadge kind_badge(FileKind kind)
{
    switch (kind) {
    case FileKind::Pdf:
        return {"#E74C3C", 'P'};
    case FileKind::Image:
        return {"#27AE60", 'I'};
    case FileKind::Docx:
        return {"#2F80ED", 'W'};
    case FileKind::Xlsx:
        return {"#1E8449", 'X'};
    case FileKind::Xls:
        return {"#196F3D", 'X'};
    case FileKind::Pptx:
        return {"#D35400", 'P'};
    case FileKind::Ppt:
        return {"#B74600", 'P'};
    case FileKind::Zip:
        return {"#E67E22", 'Z'};
    case FileKind::Other:
        // Leaves the switch for the grey badge below, which also serves any value without a case.
        break;
    }
    return {"#8E8E93", 'F'};
}

// Draws on the first request for a state and returns the stored image afterwards.
const QImage& FileIconService::check_photo(bool checked)
{
    auto it = checks_.find(checked);
    if (it == checks_.end()) it = checks_.emplace(checked, draw_check(checked)).first;
    return it->second;
}

const QImage& FileIconService::photo(FileKind kind)
{
    // The badge with its gap is the one badge entry per kind; rows reuse it.
    auto it = badges_.find(kind);
    if (it == badges_.end()) {
        QImage image = transparent_canvas(ICON_SIZE + ICON_TEXT_GAP, ICON_SIZE);
        QPainter painter(&image);
        painter.drawImage(0, 0, draw_badge(kind_badge(kind)));
        // The painter must let go of the image before it is moved into the map, or it would still
        // refer to the moved-from object.
        painter.end();
        it = badges_.emplace(kind, std::move(image)).first;
    }
    return it->second;
}

// Composed from the other two caches, so a first request may fill those as well. There is one
// image per pair of kind and state.
const QImage& FileIconService::row_photo(FileKind kind, bool checked)
{
    const auto key = std::make_pair(kind, checked);
    auto it = rows_.find(key);
    if (it == rows_.end()) {
        // The taller part sets the height, here 26; the check box then sits at y = 0 and the badge
        // at y = (26 - 22) / 2 = 2.
        const int height = std::max(CHECK_SIZE, ICON_SIZE);
        QImage image =
            transparent_canvas(CHECK_SIZE + CHECK_ICON_GAP + ICON_SIZE + ICON_TEXT_GAP, height);
        QPainter painter(&image);
        painter.drawImage(0, (height - CHECK_SIZE) / 2, check_photo(checked));
        // The badge's gap becomes the row image's transparent right edge.
        painter.drawImage(CHECK_SIZE + CHECK_ICON_GAP, (height - ICON_SIZE) / 2, photo(kind));
        painter.end();
        it = rows_.emplace(key, std::move(image)).first;
    }
    return it->second;
}

}  // namespace tarnfold

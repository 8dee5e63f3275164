// SPDX-License-Identifier: AGPL-3.0-or-later
// Draws the package's images: the application logo (a pollen grain carrying
// a small QR code on an accent tile) and the arrows of the theme's drop-down
// and scroll bar buttons, which style sheets can only show as image files.
// With a second folder it also writes the logo at every size of the icon
// theme there. Run it by hand and commit the result:
//   build/tools/make-logo src/tarnfold/assets data/icons
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <QtMath>

#include <cstdio>

#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/image_scale.h"

namespace {

constexpr int SIZE = 512;
const QColor ACCENT(tarnfold::ACCENT);
const QColor ACCENT_DARK(tarnfold::ACCENT_PRESSED);
const QColor GRAIN(Qt::white);

// 11 x 11 modules: three finder eyes and a fixed scatter of data modules.
constexpr int MODULES = 11;
constexpr const char* DATA[MODULES] = {
    ".....x.....",
    "...........",
    ".....x.....",
    "...........",
    ".....x.....",
    "x.x.x.x.x.x",
    ".....x.xx.x",
    "......x..xx",
    ".....xx.x..",
    "......x.xx.",
    ".....x.x..x",
};

void draw_tile(QPainter& p)
{
    QLinearGradient fill(0, 0, SIZE, SIZE);
    fill.setColorAt(0, ACCENT);
    fill.setColorAt(1, ACCENT_DARK);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(16, 16, SIZE - 32, SIZE - 32), 112, 112);
    p.fillPath(tile, fill);
}

// A round grain with blunt spines, like a sunflower pollen grain.
void draw_grain(QPainter& p, QPointF centre, double radius)
{
    QPainterPath grain;
    grain.setFillRule(Qt::WindingFill);  // the spines overlap the body: a union
    grain.addEllipse(centre, radius, radius);
    constexpr int SPINES = 16;
    for (int i = 0; i < SPINES; ++i) {
        const double angle = 2 * M_PI * i / SPINES;
        const QPointF tip = centre + QPointF(qCos(angle), qSin(angle)) * (radius + 12);
        grain.addEllipse(tip, 19, 19);
    }
    p.fillPath(grain.simplified(), GRAIN);
}

void draw_code(QPainter& p, QPointF centre, double module)
{
    const QPointF origin = centre - QPointF(module, module) * MODULES / 2.0;
    auto cell = [&](int col, int row, int span) {
        return QRectF(origin + QPointF(col, row) * module, QSizeF(span, span) * module);
    };
    auto eye = [&](int col, int row) {
        QPainterPath ring;
        ring.addRoundedRect(cell(col, row, 5), module * 0.9, module * 0.9);
        QPainterPath hole;
        hole.addRoundedRect(cell(col + 1, row + 1, 3), module * 0.5, module * 0.5);
        p.fillPath(ring.subtracted(hole), ACCENT);
        QPainterPath pupil;
        pupil.addRoundedRect(cell(col + 2, row + 2, 1).adjusted(-1, -1, 1, 1), module * 0.3, module * 0.3);
        p.fillPath(pupil, ACCENT);
    };
    eye(0, 0);
    eye(6, 0);
    eye(0, 6);
    for (int row = 0; row < MODULES; ++row) {
        for (int col = 0; col < MODULES; ++col) {
            if (DATA[row][col] != 'x') continue;
            QPainterPath dot;
            dot.addRoundedRect(cell(col, row, 1).adjusted(1, 1, -1, -1), module * 0.3, module * 0.3);
            p.fillPath(dot, ACCENT);
        }
    }
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

QImage logo()
{
    QImage image(SIZE, SIZE, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw_tile(p);
    const QPointF centre(SIZE / 2.0, SIZE / 2.0);
    draw_grain(p, centre, 160);
    draw_code(p, centre, 18);
    return image;
}

// A solid triangle pointing down in a 10 x 6 box, turned by `degrees`,
// drawn at `scale` (1, or 2 for the @2x file of high-density displays).
QImage arrow(int degrees, const QColor& colour, int scale)
{
    const bool sideways = degrees % 180 != 0;
    QImage image(QSize(sideways ? 6 : 10, sideways ? 10 : 6) * scale, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(image.width() / 2.0, image.height() / 2.0);
    p.rotate(degrees);
    p.scale(scale, scale);
    const QPolygonF triangle{QPointF(-4.5, -2.5), QPointF(4.5, -2.5), QPointF(0, 2.5)};
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(triangle);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    const QDir assets(QString::fromLocal8Bit(argc > 1 ? argv[1] : "."));
    if (!assets.mkpath(QStringLiteral("theme"))) {
        std::fprintf(stderr, "cannot create %s/theme\n", qPrintable(assets.path()));
        return 1;
    }
    bool ok = save(logo(), assets.filePath(QStringLiteral("logo.png")));

    const QColor text(tarnfold::TEXT);
    const QColor disabled(tarnfold::DISABLED_TEXT);
    const struct {
        const char* name;
        int degrees;
        QColor colour;
    } arrows[] = {
        {"arrow-down", 0, text},    {"arrow-up", 180, text},           {"arrow-left", 90, text},
        {"arrow-right", 270, text}, {"arrow-down-disabled", 0, disabled},
    };
    for (const auto& a : arrows) {
        const QString base = assets.filePath(QStringLiteral("theme/") + QLatin1String(a.name));
        ok = save(arrow(a.degrees, a.colour, 1), base + QStringLiteral(".png")) && ok;
        ok = save(arrow(a.degrees, a.colour, 2), base + QStringLiteral("@2x.png")) && ok;
    }
    if (argc > 2) {
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        const QImage drawn = logo();
        for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
            if (!icons.mkpath(folder)) {
                std::fprintf(stderr, "cannot create %s/%s\n", qPrintable(icons.path()), qPrintable(folder));
                return 1;
            }
            const QImage icon = size == SIZE ? drawn : tarnfold::lanczos_resize(drawn, size, size);
            ok = save(icon, icons.filePath(folder + QStringLiteral("/pollenwick.png"))) && ok;
        }
    }
    return ok ? 0 : 1;
}

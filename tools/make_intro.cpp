// SPDX-License-Identifier: AGPL-3.0-or-later
// Draws the intro video that loops behind the countdown: pollen grains
// drifting over a deep blue, rings spreading from the centre, the logo below
// it, where the number does not cover it. Every motion has
// the clip's length as its period, so the loop shows no seam. The number is
// drawn over it in translucent white, hence the dark background.
// Run it by hand and commit the result:
//   build/tools/make-intro src/tarnfold/assets
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QtMath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <vector>

#include "tarnfold/package.h"
#include "tarnfold/palette.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
constexpr int FPS = 25;
constexpr int FRAMES = 3 * FPS;

const QColor DEEP = QColor(tarnfold::ACCENT_PRESSED).darker(260);
const QColor MID = QColor(tarnfold::ACCENT_PRESSED).darker(150);
const QColor PALE(tarnfold::SELECTION);

struct Grain {
    QPointF home;      // centre of its small circular drift
    double drift;      // radius of that drift
    double radius;
    double phase;      // 0..1
    int turns;         // whole turns per clip, so the loop closes
    int opacity;
};

std::vector<Grain> scatter_grains()
{
    QRandomGenerator rng(20240611);  // fixed: the same clip every run
    std::vector<Grain> grains;
    for (int i = 0; i < 26; ++i) {
        grains.push_back({QPointF(rng.bounded(WIDTH), rng.bounded(HEIGHT)), 6 + rng.bounded(18.0),
                          2 + rng.bounded(5.0), rng.bounded(1.0), rng.bounded(2) ? 1 : -1,
                          40 + rng.bounded(90)});
    }
    return grains;
}

// A round grain with blunt spines, as on the logo.
QPainterPath grain_path(QPointF centre, double radius, double turn)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(centre, radius, radius);
    constexpr int SPINES = 10;
    for (int i = 0; i < SPINES; ++i) {
        const double angle = 2 * M_PI * (i / double(SPINES) + turn);
        const QPointF tip = centre + QPointF(std::cos(angle), std::sin(angle)) * radius * 1.35;
        path.addEllipse(tip, radius * 0.28, radius * 0.28);
    }
    return path;
}

QImage draw_frame(int index, const std::vector<Grain>& grains, const QImage& logo)
{
    const double t = index / double(FRAMES);  // 0..1 over the clip
    QImage frame(WIDTH, HEIGHT, QImage::Format_RGB32);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    QRadialGradient sky(QPointF(WIDTH / 2.0, HEIGHT / 2.0), WIDTH * 0.7);
    sky.setColorAt(0, MID);
    sky.setColorAt(1, DEEP);
    p.fillRect(frame.rect(), sky);

    // Three rings spreading from the centre, fading as they grow.
    const QPointF centre(WIDTH / 2.0, HEIGHT / 2.0);
    for (int k = 0; k < 3; ++k) {
        const double age = std::fmod(t + k / 3.0, 1.0);
        QColor ring = PALE;
        ring.setAlphaF(0.22 * (1 - age));
        p.setPen(QPen(ring, 2 + 4 * (1 - age)));
        p.setBrush(Qt::NoBrush);
        const double r = 70 + age * 260;
        p.drawEllipse(centre, r, r);
    }

    p.setPen(Qt::NoPen);
    for (const Grain& g : grains) {
        const double angle = 2 * M_PI * (g.phase + g.turns * t);
        const QPointF at = g.home + QPointF(std::cos(angle), std::sin(angle)) * g.drift;
        QColor colour = PALE;
        colour.setAlpha(g.opacity);
        p.setBrush(colour);
        p.drawPath(grain_path(at, g.radius, g.turns * t / 10));
    }

    if (!logo.isNull()) {
        const double side = 56 * (1 + 0.04 * std::sin(2 * M_PI * t));
        const QPointF at(centre.x(), HEIGHT - 48);
        p.drawImage(QRectF(at.x() - side / 2, at.y() - side / 2, side, side), logo);
    }
    p.end();
    return frame;
}

}  // namespace

int main(int argc, char** argv)
{
    const QDir assets(QString::fromLocal8Bit(argc > 1 ? argv[1] : "."));
    const QImage logo(assets.filePath(QStringLiteral("logo.png")));
    if (logo.isNull()) std::fprintf(stderr, "make-intro: no logo.png in the folder; drawing without it\n");
    const std::string out = assets.filePath(QString::fromUtf8(tarnfold::INTRO_VIDEO_NAME)).toStdString();

    // MPEG-4 Visual ('mp4v') through FFmpeg: Debian's OpenCV both writes and reads it.
    cv::VideoWriter writer(out, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), FPS,
                           cv::Size(WIDTH, HEIGHT));
    if (!writer.isOpened()) {
        std::fprintf(stderr, "make-intro: cannot write %s\n", out.c_str());
        return 1;
    }
    const std::vector<Grain> grains = scatter_grains();
    for (int i = 0; i < FRAMES; ++i) {
        const QImage frame = draw_frame(i, grains, logo);
        const cv::Mat bgra(HEIGHT, WIDTH, CV_8UC4, const_cast<uchar*>(frame.constBits()),
                           size_t(frame.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        writer.write(bgr);
    }
    writer.release();
    std::printf("make-intro: wrote %s (%d frames)\n", out.c_str(), FRAMES);
    return 0;
}

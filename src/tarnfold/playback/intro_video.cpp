// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/intro_video.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <system_error>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

// Reads the looping video behind the countdown through OpenCV and paints single countdown frames
// with Qt. IntroVideoCapture opens the file with the first backend that accepts it, takes its
// frame delay from the stream and hands out RGB images until it is closed. The compose step takes
// such an image, or a null one, and draws the number over it, using a font looked up from a list
// of files and cached per process. The capture and the drawing share no state, so a countdown can
// run without a video.
int intro_frame_delay_ms(double fps)
{
    if (!(fps > 1)) return 33;  // NaN too
    // 25 fps gives 40 ms and 60 fps gives 16; 120 fps would give 8 and is raised to 16.
    return std::max(16, static_cast<int>(1000.0 / fps));
}

IntroVideoCapture::IntroVideoCapture(const fs::path& path)
{
    const std::string name = path_to_utf8(path);
    std::error_code ec;
    // The `ec` overload does not throw, so a path that cannot be examined also counts as missing.
    if (!fs::exists(path, ec)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "No se pudo abrir " + name);
    }
    // FFmpeg, then the system's own decoder. Not GStreamer: it prints noise
    // for every file it cannot read, and its plugins leak.
#if defined(_WIN32)
    const int backends[] = {cv::CAP_FFMPEG, cv::CAP_MSMF};
#elif defined(__APPLE__)
    const int backends[] = {cv::CAP_FFMPEG, cv::CAP_AVFOUNDATION};
#else
    const int backends[] = {cv::CAP_FFMPEG};
#endif
    // A backend can refuse a file by throwing or by staying unopened. Both leave capture_ null, so
    // after the loop a non-null capture_ means an open stream.
    for (const int backend : backends) {
        try {
            capture_ = std::make_unique<cv::VideoCapture>(name, backend);
        } catch (const cv::Exception&) {
            capture_.reset();
        }
        if (capture_ && capture_->isOpened()) break;
        capture_.reset();
    }
    if (!capture_) throw std::system_error(std::make_error_code(std::errc::io_error), "No se pudo abrir " + name);
    delay_ms_ = intro_frame_delay_ms(capture_->get(cv::CAP_PROP_FPS));
}

// Defined here because the header only forward-declares cv::VideoCapture, and unique_ptr needs the
// full type to delete it.
IntroVideoCapture::~IntroVideoCapture() = default;

std::optional<QImage> IntroVideoCapture::read()
{
    if (!capture_) return std::nullopt;
    cv::Mat decoded;
    try {
        if (!capture_->read(decoded) || decoded.empty()) {
            // Any failed read counts as the end of the stream. There is one rewind and one retry,
            // so a file without a readable frame returns nothing instead of looping.
            capture_->set(cv::CAP_PROP_POS_FRAMES, 0);
            if (!capture_->read(decoded) || decoded.empty()) return std::nullopt;
        }
        // QImage pads its rows to 4 bytes: 638 RGB pixels take 1914 bytes but the row takes 1916.
        // That is why bytesPerLine() is passed to the Mat as its step.
        QImage rgb(decoded.cols, decoded.rows, QImage::Format_RGB888);
        // Converted straight into the image's own pixels.
        cv::Mat target(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), size_t(rgb.bytesPerLine()));
        // OpenCV orders colour channels blue first, while Format_RGB888 wants red first.
        switch (decoded.channels()) {
        case 1: cv::cvtColor(decoded, target, cv::COLOR_GRAY2RGB); break;
        case 4: cv::cvtColor(decoded, target, cv::COLOR_BGRA2RGB); break;
        default: cv::cvtColor(decoded, target, cv::COLOR_BGR2RGB); break;
        }
        return rgb;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

void IntroVideoCapture::close()
{
    // Closing twice is harmless, and later reads return nothing; delay_ms() keeps its value.
    if (capture_) capture_->release();
    capture_.reset();
}

const QStringList& countdown_font_files()
{
    static const QStringList files = {
        QStringLiteral("/System/Library/Fonts/Supplemental/Arial Bold.ttf"),
        QStringLiteral("/System/Library/Fonts/Helvetica.ttc"),
        QStringLiteral("C:/Windows/Fonts/arialbd.ttf"),
        QStringLiteral("C:/Windows/Fonts/arial.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"),
    };
    return files;
}

namespace {

// The font a file holds, or nothing when it does not load. Adding a file to
// the font database twice would register its faces twice, so each file is
// looked at once per process.
std::optional<QFont> font_of_file(const QString& file)
{
    static std::mutex mutex;
    static std::map<QString, std::optional<QFont>> loaded;
    // Held during loading too, so two threads cannot both register the same file.
    std::lock_guard lock(mutex);
    if (auto known = loaded.find(file); known != loaded.end()) return known->second;

    std::optional<QFont> font;
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id >= 0 && !families.isEmpty()) {
        // The family alone would pick its regular face; ask for this file's face.
        const QRawFont raw(file, 12);
        font.emplace(families.first());
        if (raw.isValid()) {
            font->setWeight(QFont::Weight(raw.weight()));
            font->setStyle(raw.style());
        }
    }
    // A failed load is stored as well, so a file that does not load is not tried again.
    loaded.emplace(file, font);
    return font;
}

}  // namespace

QFont countdown_font(int pixel_size, const QStringList& files)
{
    for (const QString& file : files) {
        // Skipped before font_of_file(), so a missing file is not remembered as a failure and is
        // looked for again on the next call. This also lets one list serve several platforms.
        if (!QFileInfo(file).isFile()) continue;
        if (std::optional<QFont> font = font_of_file(file)) {
            // Changes a copy; the cached font keeps its own size.
            font->setPixelSize(pixel_size);
            return *font;
        }
    }
    QFont fallback = QGuiApplication::font();
    fallback.setPixelSize(pixel_size);
    fallback.setBold(true);
    return fallback;
}

QFont countdown_font(int pixel_size) { return countdown_font(pixel_size, countdown_font_files()); }

// Each side is raised on its own: 1000 x 100 becomes 1000 x 240.
QSize countdown_target(QSize area) { return {std::max(area.width(), 320), std::max(area.height(), 240)}; }

int countdown_font_size(QSize target)
{
    // In integers: 0.42 * 600 in doubles is 251.99999999999997.
    return std::max(72, std::min(target.width(), target.height()) * 42 / 100);
}

QImage compose_countdown_frame(const QImage& frame, int number, QSize target, int alpha)
{
    // An empty target would make a null image, which cannot be painted on.
    const int width = std::max(target.width(), 1);
    const int height = std::max(target.height(), 1);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter painter(&out);

    if (!frame.isNull()) {
        // Fit inside, keeping the aspect ratio; the dependent side is rounded.
        QSize fitted(width, height);
        // Compares the aspect ratios by cross-multiplying, in 64 bits so that large sides do not
        // overflow. A 1920 x 1080 frame in 800 x 600 is wider (1152000 > 864000), so it keeps the
        // width and gets a height of 450, with bars of 75 above and below.
        if (qint64(frame.width()) * height > qint64(frame.height()) * width) {
            fitted.setHeight(int(std::lround(double(frame.height()) * width / frame.width())));
        } else {
            fitted.setWidth(int(std::lround(double(frame.width()) * height / frame.height())));
        }
        // Rounding can bring a very thin frame to 0: 10000 x 1 in 800 x 600 gives a height of
        // 0.08.
        fitted = fitted.expandedTo(QSize(1, 1));
        // Scaled bilinearly by the painter straight into the result: a
        // separate scaled copy would be one more full-screen buffer per frame.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPoint at((width - fitted.width()) / 2, (height - fitted.height()) / 2);
        painter.drawImage(QRect(at, fitted), frame.convertToFormat(QImage::Format_RGB32));
    }

    QPainterPath text;
    text.addText(0, 0, countdown_font(countdown_font_size(QSize(width, height))), QString::number(number));
    const QRectF ink = text.boundingRect();
    painter.setRenderHint(QPainter::Antialiasing);
    // The path starts at the baseline, so its ink lies mostly at negative y. Subtracting left and
    // top removes that offset: ink 120 x 180 at (10, -180) in 800 x 600 moves by (330, 390) and
    // covers x 340 to 460, y 210 to 390.
    painter.translate((width - ink.width()) / 2 - ink.left(), (height - ink.height()) / 2 - ink.top());
    painter.fillPath(text, QColor(255, 255, 255, std::clamp(alpha, 0, 255)));
    // Painting must finish before `out` is returned, while `painter` is still in scope.
    painter.end();
    return out;
}

}  // namespace tarnfold

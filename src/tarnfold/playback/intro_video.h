// SPDX-License-Identifier: AGPL-3.0-or-later
// The intro video that loops behind the countdown, and the countdown frame:
// a video frame letterboxed into the QR area with the number over it.
#pragma once

#include <QFont>
#include <QImage>
#include <QSize>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

namespace tarnfold {

inline constexpr int COUNTDOWN_START = 5;
// Opacity of the number over the video, out of 255.
inline constexpr int COUNTDOWN_ALPHA = 110;

// Milliseconds between two frames of a stream with `fps` frames per second
// (0 when the stream does not say): 1000 / fps truncated, at least 16; 33
// when the rate is 1 or less.
int intro_frame_delay_ms(double fps);

// Read through FFmpeg's libraries, which are loaded the first time a video
// is opened: the application starts without them, and a missing library
// only means a countdown without its video.
class IntroVideoCapture {
public:
    // Throws std::system_error ("No se pudo abrir " and the path) when the
    // file cannot be opened as a video, or ("No se pudo cargar " and the
    // library) when FFmpeg's libraries cannot be loaded.
    explicit IntroVideoCapture(const std::filesystem::path& path);
    ~IntroVideoCapture();
    IntroVideoCapture(const IntroVideoCapture&) = delete;
    IntroVideoCapture& operator=(const IntroVideoCapture&) = delete;

    int delay_ms() const { return delay_ms_; }

    // The next frame as an RGB image; at the end of the stream, the first
    // frame again. Nothing when even that cannot be read, or once closed.
    std::optional<QImage> read();

    void close();

private:
    struct Stream;

    std::unique_ptr<Stream> stream_;
    int delay_ms_ = 33;
};

// The font files tried for the countdown number, in order.
const QStringList& countdown_font_files();

// The countdown font at `pixel_size`: the first of `files` that exists and
// loads (each file is added to the font database once per process), else
// the application's default font in bold. Needs a QGuiApplication.
QFont countdown_font(int pixel_size, const QStringList& files);
QFont countdown_font(int pixel_size);  // from countdown_font_files()

// The size a countdown frame is composed at for a QR area of `area`: never
// smaller than 320 x 240.
QSize countdown_target(QSize area);

// Pixel size of the number on a frame of `target`: 0.42 of the shorter side,
// at least 72.
int countdown_font_size(QSize target);

// `frame` scaled to fit `target` (at least 1 x 1) on black, with `number`
// drawn over it in white at `alpha` (clamped to 0..255), its ink centred on
// the whole target. The result is opaque, in a four-channel format. A null
// `frame` gives the number on black. Needs a QGuiApplication.
QImage compose_countdown_frame(const QImage& frame, int number, QSize target,
                               int alpha = COUNTDOWN_ALPHA);

}  // namespace tarnfold

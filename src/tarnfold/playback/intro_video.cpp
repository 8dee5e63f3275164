// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/intro_video.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

// Decodes the intro video in a loop and draws the countdown number over a frame. The libavformat
// and libavcodec functions are looked up at run time into one table for the process, and each
// capture opens its stream through that table. read() returns one RGB frame and starts again at
// the end of the file. The drawing functions share no state with the capture: they take any image,
// a null one included, fit it on black and centre the number. The delay follows the frame rate: 25
// gives 40 ms, 120 would give 8 and is raised to 16, and a rate not above 1 gives 33.
int intro_frame_delay_ms(double fps)
{
    if (!(fps > 1)) return 33;  // NaN too
    return std::max(16, static_cast<int>(1000.0 / fps));
}

namespace {

// The libraries of the major versions built against: their structures are
// the ones the headers describe.
#if defined(_WIN32)
constexpr const char* FORMAT_LIBRARY = "avformat-" AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) ".dll";
constexpr const char* CODEC_LIBRARY = "avcodec-" AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dll";
#elif defined(__APPLE__)
constexpr const char* FORMAT_LIBRARY = "libavformat." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR) ".dylib";
constexpr const char* CODEC_LIBRARY = "libavcodec." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR) ".dylib";
#else
constexpr const char* FORMAT_LIBRARY = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* CODEC_LIBRARY = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
#endif

// What the reader calls in libavformat and libavcodec. Linking them would
// load some 130 libraries at every start for a few seconds of video.
struct Ffmpeg {
    // Each pointer takes its type from the header's declaration, so calls through the table are
    // type-checked like direct ones. decltype does not use the function itself and so creates no
    // link dependency.
    decltype(&avformat_open_input) open_input = nullptr;
    decltype(&avformat_find_stream_info) find_stream_info = nullptr;
    decltype(&av_find_best_stream) find_best_stream = nullptr;
    decltype(&av_guess_frame_rate) guess_frame_rate = nullptr;
    decltype(&av_read_frame) read_frame = nullptr;
    decltype(&av_seek_frame) seek_frame = nullptr;
    decltype(&avformat_close_input) close_input = nullptr;
    decltype(&avcodec_alloc_context3) alloc_context = nullptr;
    decltype(&avcodec_parameters_to_context) parameters_to_context = nullptr;
    decltype(&avcodec_open2) open_codec = nullptr;
    decltype(&avcodec_send_packet) send_packet = nullptr;
    decltype(&avcodec_receive_frame) receive_frame = nullptr;
    decltype(&avcodec_flush_buffers) flush_buffers = nullptr;
    decltype(&avcodec_free_context) free_context = nullptr;
    decltype(&av_packet_alloc) packet_alloc = nullptr;
    decltype(&av_packet_free) packet_free = nullptr;
    decltype(&av_packet_unref) packet_unref = nullptr;
};

// With a non-empty error the table may be partly null, so the error has to be looked at before the
// first call.
struct LoadedFfmpeg {
    Ffmpeg api;
    std::string error;  // empty when every function was found
};

// Returns null and fills `error` on failure; on success `error` is left as it was.
void* open_library(const char* name, std::string& error)
{
#if defined(_WIN32)
    void* library = reinterpret_cast<void*>(LoadLibraryA(name));
    if (library == nullptr) error = std::string("No se pudo cargar ") + name;
#else
    // RTLD_NOW resolves the undefined functions while loading, so an incomplete installation fails
    // here and not in the middle of a video. RTLD_LOCAL keeps the library's symbols out of later
    // lookups by others.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = std::string("No se pudo cargar ") + name + ": " + dlerror();
#endif
    return library;
}

// The pointer type is deduced from the table field passed as `out`, so the cast always matches the
// field.
template <typename Function>
void find_function(void* library, const char* library_name, const char* name, Function& out, std::string& error)
{
    // The first failure sticks: later lookups do nothing, and the message names the original
    // cause.
    if (library == nullptr || !error.empty()) return;
#if defined(_WIN32)
    out = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
#else
    out = reinterpret_cast<Function>(dlsym(library, name));
#endif
    if (out == nullptr) error = std::string("No se pudo cargar ") + name + " de " + library_name;
}

// Loaded once per process and never unloaded: the decoders' threads and
// tables may outlive any one video.
const LoadedFfmpeg& ffmpeg()
{
    // A local static is initialised once even when several threads arrive together. A failure is
    // kept as well, so a library installed meanwhile is found only after a restart.
    static const LoadedFfmpeg loaded = [] {
        LoadedFfmpeg out;
        std::string& error = out.error;
        Ffmpeg& api = out.api;
        void* codec = open_library(CODEC_LIBRARY, error);
        // Not tried when the codec library failed, which keeps that first message.
        void* format = error.empty() ? open_library(FORMAT_LIBRARY, error) : nullptr;
        find_function(format, FORMAT_LIBRARY, "avformat_open_input", api.open_input, error);
        find_function(format, FORMAT_LIBRARY, "avformat_find_stream_info", api.find_stream_info, error);
        find_function(format, FORMAT_LIBRARY, "av_find_best_stream", api.find_best_stream, error);
        find_function(format, FORMAT_LIBRARY, "av_guess_frame_rate", api.guess_frame_rate, error);
        find_function(format, FORMAT_LIBRARY, "av_read_frame", api.read_frame, error);
        find_function(format, FORMAT_LIBRARY, "av_seek_frame", api.seek_frame, error);
        find_function(format, FORMAT_LIBRARY, "avformat_close_input", api.close_input, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_alloc_context3", api.alloc_context, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_parameters_to_context", api.parameters_to_context, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_open2", api.open_codec, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_send_packet", api.send_packet, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_receive_frame", api.receive_frame, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_flush_buffers", api.flush_buffers, error);
        find_function(codec, CODEC_LIBRARY, "avcodec_free_context", api.free_context, error);
        find_function(codec, CODEC_LIBRARY, "av_packet_alloc", api.packet_alloc, error);
        find_function(codec, CODEC_LIBRARY, "av_packet_free", api.packet_free, error);
        find_function(codec, CODEC_LIBRARY, "av_packet_unref", api.packet_unref, error);
        return out;
    }();
    return loaded;
}

}  // namespace

// One open video stream with its decoder.
struct IntroVideoCapture::Stream {
    const Ffmpeg& av;
    // The pointers start null because open() may give up at any step, and the destructor frees
    // just what was reached.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int index = -1;
    // 0 when the rate is unknown, which intro_frame_delay_ms() turns into its default.
    double fps = 0;

    explicit Stream(const Ffmpeg& api) : av(api) {}

    // False when the file holds no video stream that can be decoded.
    bool open(const std::string& name)
    {
        if (av.open_input(&format, name.c_str(), nullptr, nullptr) < 0) return false;
        // Reads ahead in the file to fill in stream parameters that the header of some formats
        // lacks.
        if (av.find_stream_info(format, nullptr) < 0) return false;
        const AVCodec* decoder = nullptr;
        // Picks the stream and a decoder for it together; the two -1 express no preference for a
        // stream.
        index = av.find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (index < 0 || decoder == nullptr) return false;
        codec = av.alloc_context(decoder);
        // The decoder context starts blank and needs the stream's own parameters, such as its size
        // and extra data, before it is opened.
        if (codec == nullptr || av.parameters_to_context(codec, format->streams[index]->codecpar) < 0) return false;
        // A frame every 40 ms on the UI thread: a few threads keep each
        // decode short without taking the machine.
        codec->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        // The thread count has to be set before this call to take effect. The clamp above also
        // turns an unknown core count, reported as 0, into one thread.
        if (av.open_codec(codec, decoder, nullptr) < 0) return false;
        packet = av.packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr) return false;
        const AVRational rate = av.guess_frame_rate(format, format->streams[index], nullptr);
        // 30000/1001 becomes 29.97, a delay of 33 ms. Testing both parts keeps a zero denominator
        // out of the division.
        fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        return true;
    }

    // Also runs after a failed open(), so each table call is guarded by its pointer; the two
    // direct calls accept null.
    ~Stream()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        if (packet != nullptr) av.packet_free(&packet);
        if (codec != nullptr) av.free_context(&codec);
        if (format != nullptr) av.close_input(&format);
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Decodes the next frame into `frame`; false at the end of the stream
    // or on an error.
    bool next()
    {
        // Asks the decoder first and feeds it only when it answers EAGAIN, because one packet can
        // yield several frames or none yet. Any other error, the end of the stream included, ends
        // the loop.
        for (;;) {
            const int received = av.receive_frame(codec, frame);
            if (received == 0) return true;
            if (received != AVERROR(EAGAIN)) return false;
            if (av.read_frame(format, packet) < 0) {
                // The end: what the decoder still holds comes out, then EOF.
                if (av.send_packet(codec, nullptr) < 0) return false;
                // The null packet puts the decoder into draining: it now gives its remaining
                // frames, one per call of next(), and then reports the end instead of EAGAIN.
                continue;
            }
            // Packets of other streams, such as sound, count as sent and are dropped.
            const int sent = packet->stream_index == index ? av.send_packet(codec, packet) : 0;
            // Needed for every packet read, skipped ones too, or its buffer would leak; the
            // decoder holds its own reference.
            av.packet_unref(packet);
            // A damaged packet is passed over and decoding goes on with the next one.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) return false;
        }
    }

    void rewind()
    {
        const AVStream* stream = format->streams[index];
        // In the stream's own time base, the unit the seek expects when it is given a stream
        // index. A stream need not start at 0.
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        av.seek_frame(format, index, start, AVSEEK_FLAG_BACKWARD);
        // After draining, the decoder refuses new packets until it is flushed; without this the
        // second pass would give no frames.
        av.flush_buffers(codec);
    }

    std::optional<QImage> to_rgb()
    {
        // The size comes from the decoded frame, since it may change within a stream.
        const int width = frame->width;
        const int height = frame->height;
        if (width <= 0 || height <= 0) return std::nullopt;
        // Reuses the context while size and format stay the same, and otherwise frees it and
        // returns another, so the result must replace the old pointer.
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->format), width,
                                      height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler == nullptr) return std::nullopt;
        QImage rgb(width, height, QImage::Format_RGB888);
        if (rgb.isNull()) return std::nullopt;
        // Converted straight into the image's own pixels.
        std::uint8_t* planes[4] = {rgb.bits(), nullptr, nullptr, nullptr};
        // The image pads its rows to four bytes: a width of 322 needs 966 bytes but takes 968, so
        // width * 3 would skew the picture.
        const int strides[4] = {static_cast<int>(rgb.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides) != height) return std::nullopt;
        return rgb;
    }
};

// Either ends with a stream ready to read or throws std::system_error, with a different code for a
// missing file, missing libraries and a file that cannot be decoded.
IntroVideoCapture::IntroVideoCapture(const fs::path& path)
{
    const std::string name = path_to_utf8(path);
    std::error_code ec;
    // With an error code this does not throw; a path that cannot be examined counts as missing.
    if (!fs::exists(path, ec)) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "No se pudo abrir " + name);
    }
    const LoadedFfmpeg& loaded = ffmpeg();
    if (!loaded.error.empty()) {
        throw std::system_error(std::make_error_code(std::errc::function_not_supported), loaded.error);
    }
    auto stream = std::make_unique<Stream>(loaded.api);
    if (!stream->open(name)) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "No se pudo abrir " + name);
    }
    stream_ = std::move(stream);
    delay_ms_ = intro_frame_delay_ms(stream_->fps);
}

// Defined here, where Stream is a complete type, as deleting it requires.
IntroVideoCapture::~IntroVideoCapture() = default;

// Rewinds at most once per call, so a file that yields no frames gives nothing instead of looping
// forever. After close() it gives nothing either.
std::optional<QImage> IntroVideoCapture::read()
{
    if (!stream_) return std::nullopt;
    if (!stream_->next()) {
        stream_->rewind();
        if (!stream_->next()) return std::nullopt;
    }
    return stream_->to_rgb();
}

void IntroVideoCapture::close()
{
    stream_.reset();
}

// Order is preference. Paths of several systems can share the list because countdown_font() skips
// files that do not exist.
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
    // Held during the loading too, so that two threads asking for the same file cannot both
    // register it.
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
    // Failures are stored as well, so a file that does not load is not tried again.
    loaded.emplace(file, font);
    return font;
}

}  // namespace

QFont countdown_font(int pixel_size, const QStringList& files)
{
    for (const QString& file : files) {
        if (!QFileInfo(file).isFile()) continue;
        if (std::optional<QFont> font = font_of_file(file)) {
            // Sets the size on a copy; the remembered font stays as it was loaded.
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

// Each side has its own floor, so 200 x 1000 becomes 320 x 1000 and an empty area 320 x 240.
QSize countdown_target(QSize area) { return {std::max(area.width(), 320), std::max(area.height(), 240)}; }

// Multiplies before dividing, so only the final result is cut: 1920 x 1080 gives 453. The floor of
// 72 takes over when the shorter side is below 172.
int countdown_font_size(QSize target)
{
    // In integers: 0.42 * 600 in doubles is 251.99999999999997.
    return std::max(72, std::min(target.width(), target.height()) * 42 / 100);
}

QImage compose_countdown_frame(const QImage& frame, int number, QSize target, int alpha)
{
    // An image with a zero side would be null and could not be painted on.
    const int width = std::max(target.width(), 1);
    const int height = std::max(target.height(), 1);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter painter(&out);

    if (!frame.isNull()) {
        // Fit inside, keeping the aspect ratio; the dependent side is rounded.
        QSize fitted(width, height);
        // Compares the two shapes by cross-multiplying, in 64 bits against overflow. A 1920 x 800
        // frame in 1280 x 720 is the wider one, so it takes the full width and a height of 533.
        if (qint64(frame.width()) * height > qint64(frame.height()) * width) {
            fitted.setHeight(int(std::lround(double(frame.height()) * width / frame.width())));
        } else {
            fitted.setWidth(int(std::lround(double(frame.width()) * height / frame.height())));
        }
        // A very long, thin frame could round to a side of 0.
        fitted = fitted.expandedTo(QSize(1, 1));
        // Scaled bilinearly by the painter straight into the result: a
        // separate scaled copy would be one more full-screen buffer per frame.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // An odd pixel left over goes to the right or bottom bar: 533 in 720 leaves 93 above and
        // 94 below.
        const QPoint at((width - fitted.width()) / 2, (height - fitted.height()) / 2);
        painter.drawImage(QRect(at, fitted), frame.convertToFormat(QImage::Format_RGB32));
    }

    QPainterPath text;
    text.addText(0, 0, countdown_font(countdown_font_size(QSize(width, height))), QString::number(number));
    // Centres on the drawn outline, not on the font's line height, whose room for descenders would
    // push digits off centre.
    const QRectF ink = text.boundingRect();
    painter.setRenderHint(QPainter::Antialiasing);
    // The path starts at the baseline, so its top is negative. With a top of -300 and a height of
    // 300 in 1080, the baseline moves to 690 and the digits fill 390 to 690.
    painter.translate((width - ink.width()) / 2 - ink.left(), (height - ink.height()) / 2 - ink.top());
    painter.fillPath(text, QColor(255, 255, 255, std::clamp(alpha, 0, 255)));
    painter.end();
    return out;
}

}  // namespace tarnfold

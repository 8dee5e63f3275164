// SPDX-License-Identifier: AGPL-3.0-or-later
#include "frame_sinks.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "cli.h"
#include "manifest.h"
#include "png_file.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_export {

namespace fs = std::filesystem;

namespace {

std::string av_error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace

OutputSpace::~OutputSpace()
{
    if (!committed_) remove_all();
}

void OutputSpace::make_folder(const fs::path& folder)
{
    fs::path top;
    for (fs::path probe = folder; !probe.empty(); probe = probe.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(probe, ec))) break;
        top = probe;
        if (probe == probe.parent_path()) break;
    }
    if (!top.empty()) created_.push_back(top);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create folder " + tarnfold::path_to_utf8(folder) + ": " + ec.message());
}

void OutputSpace::track(const fs::path& path)
{
    created_.push_back(path);
}

void OutputSpace::remove_all() noexcept
{
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) tarnfold::remove_tree_quietly(*it);
    created_.clear();
}

PngFolderSink::PngFolderSink(fs::path folder, OutputSpace& space)
    : folder_(std::move(folder)), frames_(folder_ / "frames"), space_(space)
{
    // An empty folder given by the user stays; only what goes into it is ours.
    space_.make_folder(frames_);
}

PngFolderSink::~PngFolderSink()
{
    if (pending_.valid()) pending_.wait();  // the pool would drop one not started yet
}

void PngFolderSink::wait()
{
    if (pending_.valid()) pending_.get();
}

void PngFolderSink::write(int index, const QImage& image)
{
    wait();
    pending_ = writer_.submit([file = frames_ / frame_file_name(index), image] { write_png(file, image); });
}

void PngFolderSink::write_manifest(const std::string& text)
{
    wait();
    const fs::path file = folder_ / "manifest.json";
    space_.track(file);
    std::ofstream out(file, std::ios::binary);
    out << text << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + tarnfold::path_to_utf8(file));
}

// One FFV1 stream in a Matroska file, written through libavformat.
struct VideoSink::Encoder {
    std::string name;  // for messages
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;
    std::int64_t next_pts = 0;  // of the next frame stored
    std::int64_t sent = 0;      // pictures handed to the encoder
    // Frames still to store for each picture the encoder has not given
    // back yet (FFV1 gives each at once; this keeps any encoder right).
    std::deque<int> holds;

    ~Encoder()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    [[noreturn]] void fail(const std::string& what, int error) const
    {
        throw std::runtime_error("cannot write " + name + ": " + what + av_error_text(error));
    }

    void open(const fs::path& file, int width, int height, int rate)
    {
        name = tarnfold::path_to_utf8(file);
        int error = avformat_alloc_output_context2(&format, nullptr, "matroska", file.string().c_str());
        if (error < 0 || format == nullptr) fail("", error < 0 ? error : AVERROR(ENOMEM));
        const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        if (ffv1 == nullptr) throw std::runtime_error("cannot write " + name + ": this FFmpeg has no FFV1 encoder");
        codec = avcodec_alloc_context3(ffv1);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (codec == nullptr || frame == nullptr || packet == nullptr) fail("", AVERROR(ENOMEM));

        codec->width = width;
        codec->height = height;
        codec->pix_fmt = AV_PIX_FMT_GRAY8;
        codec->time_base = AVRational{1, rate};
        codec->framerate = AVRational{rate, 1};
        // Every frame a key frame: a player seeks anywhere.
        codec->gop_size = 1;
        codec->level = 3;
        // Four slices, coded in parallel; more cost size for little speed.
        codec->slices = 4;
        codec->thread_type = FF_THREAD_SLICE;
        codec->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        // The range coder with the large context: a third smaller than the
        // default Golomb coding on these pictures, at the same speed.
        av_opt_set(codec->priv_data, "coder", "range_def", 0);
        av_opt_set_int(codec->priv_data, "context", 1, 0);
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((error = avcodec_open2(codec, ffv1, nullptr)) < 0) fail("cannot open the FFV1 encoder: ", error);

        stream = avformat_new_stream(format, nullptr);
        if (stream == nullptr) fail("", AVERROR(ENOMEM));
        stream->time_base = codec->time_base;
        stream->avg_frame_rate = codec->framerate;
        if ((error = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) fail("", error);
        if ((error = avio_open(&format->pb, file.string().c_str(), AVIO_FLAG_WRITE)) < 0) fail("", error);
        if ((error = avformat_write_header(format, nullptr)) < 0) fail("", error);
        header_written = true;

        frame->format = codec->pix_fmt;
        frame->width = width;
        frame->height = height;
        if ((error = av_frame_get_buffer(frame, 0)) < 0) fail("", error);
    }

    // Stores every packet the encoder has ready, lasting its picture's hold.
    void drain()
    {
        for (;;) {
            int error = avcodec_receive_packet(codec, packet);
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
            if (error < 0) fail("", error);
            const int frames = holds.empty() ? 1 : holds.front();
            if (!holds.empty()) holds.pop_front();
            // Once, lasting its frames: Matroska keeps each block's time.
            packet->pts = packet->dts = next_pts;
            packet->duration = frames;
            next_pts += frames;
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            if ((error = av_interleaved_write_frame(format, packet)) < 0) fail("", error);
        }
    }

    void encode(const QImage& grey, int frames)
    {
        int error = av_frame_make_writable(frame);
        if (error < 0) fail("", error);
        const auto row = static_cast<std::size_t>(grey.width());
        for (int y = 0; y < grey.height(); ++y) {
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], grey.constScanLine(y),
                        row);
        }
        frame->pts = sent++;
        holds.push_back(frames);
        if ((error = avcodec_send_frame(codec, frame)) < 0) fail("", error);
        drain();
    }

    void finish()
    {
        int error = avcodec_send_frame(codec, nullptr);
        if (error < 0) fail("", error);
        drain();
        if ((error = av_write_trailer(format)) < 0) fail("", error);
        if ((error = avio_closep(&format->pb)) < 0) fail("", error);
    }
};

VideoSink::VideoSink(const fs::path& file, int width, int height, int rate, OutputSpace& space)
    : file_(file), encoder_(std::make_unique<Encoder>()), width_(width), height_(height)
{
    if (file.has_parent_path()) space.make_folder(file.parent_path());
    space.track(file);
    av_log_set_level(AV_LOG_ERROR);
    encoder_->open(file, width, height, rate);
}

VideoSink::~VideoSink()
{
    if (pending_.valid()) pending_.wait();  // the pool would drop one not started yet
}

void VideoSink::wait()
{
    if (pending_.valid()) pending_.get();
}

void VideoSink::write(const QImage& image, int frames)
{
    if (image.width() != width_ || image.height() != height_) throw std::logic_error("picture size changed");
    // The previous picture's frames are done before this one is converted:
    // one picture in the encoder and the one composed meanwhile, no third.
    wait();
    pending_ = writer_.submit([this, image, frames] {
        const std::optional<QImage> grey = grey_plane(image);
        if (!grey) throw std::runtime_error("cannot write " + tarnfold::path_to_utf8(file_) + ": a picture is not grey");
        encoder_->encode(*grey, frames);
    });
}

void VideoSink::close()
{
    wait();
    encoder_->finish();
}

int VideoSink::held_frames(int delay_ms, int rate)
{
    const long long rounded = (static_cast<long long>(delay_ms) * rate + 500) / 1000;
    return static_cast<int>(std::max(1LL, rounded));
}

}  // namespace pollenwick_export

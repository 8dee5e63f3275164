// SPDX-License-Identifier: AGPL-3.0-or-later
#include "frame_sinks.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <QImageWriter>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "cli.h"
#include "manifest.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_export {

namespace fs = std::filesystem;

namespace {

constexpr int PNG_QUALITY = 80;

// The frames a video file holds, counted from its packets without decoding
// them (OpenCV's raw mode, a read of the file and little more); -1 when it
// cannot be opened.
std::int64_t frames_in(const fs::path& file)
{
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    if (!capture.isOpened()) return -1;
    capture.set(cv::CAP_PROP_FORMAT, -1);
    std::int64_t frames = 0;
    while (capture.grab()) ++frames;
    return frames;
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
    if (pending_.valid()) pending_.wait();
}

void PngFolderSink::wait()
{
    if (pending_.valid()) pending_.get();
}

void PngFolderSink::write(int index, const QImage& image)
{
    wait();
    pending_ = std::async(std::launch::async, [file = frames_ / frame_file_name(index), image] {
        QImageWriter writer(tarnfold::qstr(file), "png");
        // zlib level 1: a quarter of the default's time, and no bigger on
        // these flat pictures.
        writer.setQuality(PNG_QUALITY);
        if (!writer.write(image)) {
            throw std::runtime_error("cannot write " + tarnfold::path_to_utf8(file) + ": " +
                                     writer.errorString().toStdString());
        }
    });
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

VideoSink::VideoSink(const fs::path& file, int width, int height, int rate, OutputSpace& space)
    : file_(file), writer_(std::make_unique<cv::VideoWriter>()), width_(width), height_(height)
{
    if (file.has_parent_path()) space.make_folder(file.parent_path());
    space.track(file);
    // FFV1 first; HuffYUV is the other lossless codec FFmpeg builds carry.
    const std::pair<const char*, int> codecs[] = {
        {"FFV1", cv::VideoWriter::fourcc('F', 'F', 'V', '1')},
        {"HFYU", cv::VideoWriter::fourcc('H', 'F', 'Y', 'U')},
    };
    for (const auto& [name, fourcc] : codecs) {
        if (writer_->open(file.string(), cv::CAP_FFMPEG, fourcc, rate, cv::Size(width, height), true)) {
            codec_ = name;
            return;
        }
    }
    throw std::runtime_error("cannot open a lossless video writer for " + tarnfold::path_to_utf8(file));
}

VideoSink::~VideoSink()
{
    if (pending_.valid()) pending_.wait();
}

void VideoSink::wait()
{
    if (pending_.valid()) pending_.get();
}

void VideoSink::write(const QImage& image, int frames)
{
    if (image.width() != width_ || image.height() != height_) throw std::logic_error("picture size changed");
    // The previous picture's frames are done before this one is converted:
    // one picture in the writer and the one composed meanwhile, no third.
    wait();
    const QImage rgb =
        image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                       static_cast<std::size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    pending_ = std::async(std::launch::async, [this, bgr = std::move(bgr), frames] {
        // A large picture takes seconds a frame, and the START is held for
        // hundreds at a high rate.
        for (int i = 0; i < frames && pollenwick_tools::caught_signal() == 0; ++i) {
            writer_->write(bgr);
            ++frames_;
        }
    });
}

void VideoSink::close()
{
    wait();
    writer_->release();
    const std::int64_t stored = frames_in(file_);
    if (stored != frames_) {
        throw std::runtime_error("cannot write " + tarnfold::path_to_utf8(file_) + ": it holds " +
                                 std::to_string(std::max<std::int64_t>(stored, 0)) + " of the " +
                                 std::to_string(frames_) + " frames written (is the disk full?)");
    }
}

int VideoSink::held_frames(int delay_ms, int rate)
{
    const long long rounded = (static_cast<long long>(delay_ms) * rate + 500) / 1000;
    return static_cast<int>(std::max(1LL, rounded));
}

}  // namespace pollenwick_export

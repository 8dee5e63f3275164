// SPDX-License-Identifier: AGPL-3.0-or-later
#include "film_video.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera_shot.h"

namespace pollenwick_camera_sim {

namespace {

namespace fs = std::filesystem;

// A hand held still still sways: this far (share of the capture's width,
// and degrees) over a few seconds.
constexpr double SWAY_SHARE = 0.002;
constexpr double SWAY_DEGREES = 0.1;
constexpr double MIN_SWAY_SECONDS = 4;
constexpr double MAX_SWAY_SECONDS = 7;
// Frames filmed together per thread before they are written in order.
constexpr int BATCH_PER_THREAD = 2;

struct Rational {
    long num;
    long den;
};

// A frame rate as the file's header gives it: 30 as 30:1, 29.97 as 2997:100.
Rational rational(double fps)
{
    long num = std::lround(fps * 1000);
    long den = 1000;
    const long divisor = std::gcd(num, den);
    return {num / divisor, den / divisor};
}

struct Sway {
    double period[3];
    double phase[3];

    // How far the hand is off at `seconds`: x, y in pixels and degrees.
    void apply(CameraShot& shot, double seconds, int width) const
    {
        const auto wave = [&](int i) { return std::sin(2 * CV_PI * seconds / period[i] + phase[i]); };
        shot.offset.x += SWAY_SHARE * width * wave(0);
        shot.offset.y += SWAY_SHARE * width * wave(1);
        shot.rotation_deg += SWAY_DEGREES * wave(2);
    }
};

struct Job {
    long frame;  // of the output
    cv::Mat screen;
    cv::Mat filmed;
};

class Y4mWriter {
public:
    Y4mWriter(const fs::path& path, int width, int height, Rational rate)
        : out_(path, std::ios::binary | std::ios::trunc), chroma_(static_cast<std::size_t>(width / 2) * (height / 2), 128)
    {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
        // 4:2:0 with grey chroma: the camera's colour carries nothing here.
        out_ << "YUV4MPEG2 W" << width << " H" << height << " F" << rate.num << ':' << rate.den
             << " Ip A1:1 C420jpeg\n";
    }

    void write(const cv::Mat& grey)
    {
        out_ << "FRAME\n";
        for (int y = 0; y < grey.rows; ++y) out_.write(grey.ptr<char>(y), grey.cols);
        out_.write(chroma_.data(), static_cast<std::streamsize>(chroma_.size()));
        out_.write(chroma_.data(), static_cast<std::streamsize>(chroma_.size()));
    }

    void close()
    {
        out_.close();
        if (!out_) throw std::runtime_error("writing the video failed");
    }

private:
    std::ofstream out_;
    std::vector<char> chroma_;
};

}  // namespace

long film_video(const FilmVideoOptions& options)
{
    cv::VideoCapture video(options.in.string());
    if (!video.isOpened()) throw std::runtime_error("cannot read the video " + options.in.string());
    const double source_fps = video.get(cv::CAP_PROP_FPS);
    if (!(source_fps > 0) && !options.fps) throw std::runtime_error("the video gives no frame rate: give --fps");
    const double source = source_fps > 0 ? source_fps : *options.fps;
    const double rate = options.fps.value_or(source);

    // The same phone for the whole video, as if held still.
    std::seed_seq seq{options.seed, static_cast<unsigned>(options.capture_width)};
    std::mt19937 rng(seq);
    const CameraShot held = CameraShot::random(rng, options.capture_width);
    Sway sway{};
    for (int i = 0; i < 3; ++i) {
        sway.period[i] = std::uniform_real_distribution<double>(MIN_SWAY_SECONDS, MAX_SWAY_SECONDS)(rng);
        sway.phase[i] = std::uniform_real_distribution<double>(0, 2 * CV_PI)(rng);
    }
    const int width = options.capture_width;
    const int height = width * 9 / 16;

    long written = 0;
    try {
        Y4mWriter out(options.out, width, height, rational(rate));
        std::vector<Job> batch;
        const auto flush = [&] {
            const auto film = [&](std::size_t first, std::size_t step) {
                for (std::size_t j = first; j < batch.size(); j += step) {
                    CameraShot shot = held;
                    const double seconds = static_cast<double>(batch[j].frame) / rate;
                    sway.apply(shot, seconds, width);
                    // Fresh sensor noise every frame, the same for the same seed.
                    std::seed_seq noise{options.seed, static_cast<unsigned>(batch[j].frame), 0x6e6fu};
                    std::mt19937 draw(noise);
                    shot.noise_seed = static_cast<unsigned>(draw());
                    batch[j].filmed = shot.film(batch[j].screen);
                }
            };
            std::vector<std::thread> threads;
            const auto step = static_cast<std::size_t>(std::max(1, options.threads));
            for (std::size_t t = 1; t < step; ++t) threads.emplace_back(film, t, step);
            film(0, step);
            for (std::thread& t : threads) t.join();
            for (const Job& job : batch) out.write(job.filmed);
            written += static_cast<long>(batch.size());
            batch.clear();
        };
        // Output frame k is taken at k / rate seconds and shows the video's
        // frame on screen then: each lasts until the next one starts, as a
        // held position is one frame of the video lasting its delay.
        long next = 0;
        // Matroska keeps times in whole milliseconds: a start 0.4 ms late
        // is still the frame's own.
        constexpr double TIME_SLACK = 0.0006;
        const auto film_until = [&](const cv::Mat& grey, double end_seconds) {
            for (; static_cast<double>(next) / rate < end_seconds - TIME_SLACK; ++next) batch.push_back({next, grey, {}});
            if (static_cast<int>(batch.size()) >= BATCH_PER_THREAD * std::max(1, options.threads)) flush();
        };
        cv::Mat frame, shown;
        double shown_at = 0;
        for (long index = 0; video.read(frame); ++index) {
            double at = index == 0 ? 0 : video.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
            // A stream without times goes at its nominal rate.
            if (index > 0 && !(at > shown_at)) at = static_cast<double>(index) / source;
            if (!shown.empty()) film_until(shown, at);
            // A new picture each time: the batch still holds the last ones.
            cv::Mat grey;
            if (frame.channels() == 1) {
                grey = frame.clone();
            } else {
                cv::cvtColor(frame, grey, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
            }
            shown = grey;
            shown_at = at;
        }
        // The last frame lasts until the video ends; the count is rounded
        // from the file's duration and may say one frame more than there is.
        const double ends = video.get(cv::CAP_PROP_FRAME_COUNT) / source;
        const double one_frame = shown_at + 1 / source;
        if (!shown.empty()) film_until(shown, ends > one_frame + 1 / source + TIME_SLACK ? ends : one_frame);
        flush();
        out.close();
    } catch (...) {
        std::error_code ec;
        fs::remove(options.out, ec);
        throw;
    }
    if (written == 0) {
        std::error_code ec;
        fs::remove(options.out, ec);
        throw std::runtime_error("the video has no frame");
    }
    return written;
}

}  // namespace pollenwick_camera_sim

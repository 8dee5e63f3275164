// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/countdown_player.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "tarnfold/playback/intro_video.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Makes the countdown's pictures on a worker and keeps the newest one for the screen to take.
// show() and stop() change the wanted state under the mutex and raise a request number; work()
// copies that state, decodes and composes with the mutex released, and publishes only if the
// number has not moved on. The video and its last frame live inside work(), so they need no lock.
Q_LOGGING_CATEGORY(lc, "tarnfold.playback.countdown_player", QtInfoMsg)

// A 1080p picture: composed in tens of milliseconds; a 4K one took hundreds.
constexpr double COMPOSE_MAX_PIXELS = 1920.0 * 1080.0;

// Shared by every player in the process and read outside the mutex, hence atomic.
std::atomic<bool> synchronous{false};

}  // namespace

// The factor is a square root because it shrinks both sides: 3840 x 2160 has four times the
// allowed pixels, so the scale is 0.5 and the result 1920 x 1080.
QSize countdown_compose_size(QSize area)
{
    const QSize target = countdown_target(area);
    const double pixels = double(target.width()) * target.height();
    if (pixels <= COMPOSE_MAX_PIXELS) return target;
    const double scale = std::sqrt(COMPOSE_MAX_PIXELS / pixels);
    const QSize scaled(int(target.width() * scale), int(target.height() * scale));
    // The floor wins over the pixel limit: 20000 x 240 scales to 13145 x 157, and the height goes
    // back up to 240.
    return scaled.expandedTo(QSize(320, 240));
}

CountdownPlayer::CountdownPlayer(std::filesystem::path video) : video_(std::move(video))
{
    // The font file is registered here, on the UI thread, before the worker
    // draws with it.
    countdown_font(72);
    // Posted once: the task loops until its stop token is set and serves every later show().
    worker_.post([this](std::stop_token stop) { work(stop); });
}

void CountdownPlayer::set_synchronous_for_tests(bool value)
{
    synchronous = value;
}

void CountdownPlayer::show(int number, QSize area)
{
    {
        std::lock_guard lock(mutex_);
        // A repeated call must not raise the request number, or it would discard the picture under
        // way.
        if (running_ && number == number_ && area == area_) return;
        running_ = true;
        number_ = number;
        area_ = area;
        ++request_;
    }
    wake_.notify_all();
    // wait_ready() locks the mutex itself, so it has to run after the block above has released it.
    if (synchronous) wait_ready(std::chrono::seconds(30));
}

// Raising the request number also drops a picture being composed right now, even if show() is
// called again before it is finished.
void CountdownPlayer::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ready_.reset();
        ++request_;
    }
    wake_.notify_all();
}

std::optional<QImage> CountdownPlayer::take()
{
    std::lock_guard lock(mutex_);
    std::optional<QImage> picture = std::move(ready_);
    // Moving out of an optional leaves it engaged; without the reset the next call would return an
    // emptied image.
    ready_.reset();
    return picture;
}

int CountdownPlayer::frame_delay_ms() const
{
    std::lock_guard lock(mutex_);
    return delay_ms_;
}

bool CountdownPlayer::wait_ready(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // Both tests are needed: the number rules out a picture of an earlier request, and take()
    // empties ready_ without touching the number.
    return composed_.wait_for(lock, limit, [this] { return ready_request_ == request_ && ready_.has_value(); });
}

void CountdownPlayer::work(const std::stop_token& stop)
{
    std::unique_ptr<IntroVideoCapture> capture;
    bool tried_video = false;
    QImage source;  // the video's last frame
    std::uint64_t composed_request = 0;
    auto next_frame = std::chrono::steady_clock::now();

    std::unique_lock lock(mutex_);
    for (;;) {
        // Asleep until asked to show, until something changes, or until the
        // video's next frame is due.
        if (!running_) {
            // Dropping the capture here makes the next show() open the file again, from its first
            // frame.
            capture.reset();
            tried_video = false;
            source = QImage();
            wake_.wait(lock, stop, [this] { return running_; });
        } else if (composed_request == request_) {
            // Skipped when a newer request is already pending, which is then composed without
            // sleeping.
            wake_.wait_until(lock, stop, next_frame, [&] { return !running_ || composed_request != request_; });
        }
        if (stop.stop_requested()) return;
        if (!running_) continue;

        const std::uint64_t request = request_;
        const int number = number_;
        const QSize area = area_;
        // A new number before the frame is due is drawn over the same video frame, so changes do
        // not speed the video up.
        const bool frame_due = std::chrono::steady_clock::now() >= next_frame;
        lock.unlock();

        if (!tried_video) {
            // Set before the attempt, so that a video that fails to open is logged once per run
            // and not for every picture.
            tried_video = true;
            if (!video_.empty()) {
                try {
                    capture = std::make_unique<IntroVideoCapture>(video_);
                } catch (const std::exception& error) {
                    log_failure(lc(), QtWarningMsg, QStringLiteral("No se pudo reproducir el video de intro"), error);
                }
            }
        }
        if (capture && (frame_due || source.isNull())) {
            // A failed read keeps the previous frame on show.
            if (std::optional<QImage> frame = capture->read()) source = std::move(*frame);
            next_frame = std::chrono::steady_clock::now() + std::chrono::milliseconds(capture->delay_ms());
        } else if (!capture) {
            // Nothing moves: the number changes only when asked.
            next_frame = std::chrono::steady_clock::now() + std::chrono::hours(1);
        }
        QImage picture = compose_countdown_frame(source, number, countdown_compose_size(area))
                             .convertToFormat(QImage::Format_RGB32);
        // Enlarged here, not by the painter: the UI thread then only copies it.
        const QSize target = countdown_target(area);
        if (picture.size() != target) picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);

        lock.lock();
        // Recorded even when the picture is dropped: the mismatch with request_ then sends the
        // loop straight into the next one.
        composed_request = request;
        if (capture) delay_ms_ = capture->delay_ms();
        // A picture for a request overtaken meanwhile is dropped.
        if (running_ && request == request_) {
            ready_ = std::move(picture);
            ready_request_ = request;
            composed_.notify_all();
        }
    }
}

}  // namespace tarnfold

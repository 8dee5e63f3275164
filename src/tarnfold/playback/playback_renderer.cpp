// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/playback_renderer.h"

#include <QLoggingCategory>

#include <algorithm>

#include "tarnfold/utils/logging.h"

namespace tarnfold {

namespace {

// Composes pictures ahead of the one on screen in worker threads and hands them out by position.
// look_ahead() moves a window over the cycle, next_job() picks the nearest position in it still to
// do, and work() files the result where picture() finds it. mutex_ guards the window, the area and
// the results, and wake_ announces changes to them; composing is done without that lock.
Q_LOGGING_CATEGORY(lc, "tarnfold.playback.playback_renderer", QtInfoMsg)

// Distance from `from` to `index` going forward through a cycle of `length`.
long ahead_of(long from, long index, long length)
{
    // The remainder of a negative number is negative in C++, hence the second step: from 8 to 1 in
    // a cycle of 10 is -7, then 3. The length must not be 0.
    return ((index - from) % length + length) % length;
}

}  // namespace

PlaybackRenderer::PlaybackRenderer(std::shared_ptr<const PlaybackSequence> sequence, const Transfer& transfer,
                                   const TransferService& transfers, const QrService& qr, int ahead, int workers)
    : sequence_(std::move(sequence)),
      transfer_(transfer),
      transfers_(transfers),
      qr_(qr),
      ahead_(ahead < 1 ? 1 : ahead),
      composer_(*sequence_, transfer, transfers, qr),
      workers_(std::max(1, workers), "render")
{
    for (int i = 0; i < std::max(1, workers); ++i) {
        // Each task loops until it is asked to stop, so there is one for each thread of the pool.
        workers_.post([this](std::stop_token stop) { work(stop); });
    }
}

void PlaybackRenderer::prepare_control_images()
{
    std::lock_guard lock(composer_mutex_);
    composer_.prepare_control_images();
}

void PlaybackRenderer::set_area(QSize area)
{
    {
        std::lock_guard lock(mutex_);
        if (area == area_) return;
        area_ = area;
        // Pictures fit one size only, and a position that failed at the old size may succeed at
        // the new one.
        ready_.clear();
        failed_.clear();
    }
    wake_.notify_all();
}

void PlaybackRenderer::look_ahead(long index)
{
    {
        std::lock_guard lock(mutex_);
        const long length = sequence_->length();
        wanted_from_ = ((index % length) + length) % length;
        active_ = true;
        // Pictures behind the window are not shown again before the next cycle.
        for (auto it = ready_.begin(); it != ready_.end();) {
            // With ahead_ at 3 and a cycle of 10, a window from 9 keeps 9, 0 and 1.
            it = ahead_of(wanted_from_, it->first, length) < ahead_ ? std::next(it) : ready_.erase(it);
        }
        for (auto it = failed_.begin(); it != failed_.end();) {
            it = ahead_of(wanted_from_, *it, length) < ahead_ ? std::next(it) : failed_.erase(it);
        }
    }
    wake_.notify_all();
}

QImage PlaybackRenderer::picture(long index)
{
    QSize area;
    {
        std::unique_lock lock(mutex_);
        // Being composed right now: waiting is quicker than starting over.
        wake_.wait(lock, [&] { return !composing_.count(index); });
        if (const auto it = ready_.find(index); it != ready_.end()) return it->second;
        area = area_;
    }
    // Not ready (the worker is behind, or failed on it): compose here, so a
    // failure reaches the caller with its message.
    return compose(index, area);
}

QImage PlaybackRenderer::compose(long index, QSize area)
{
    // A separate mutex from mutex_, so the workers can go on filing results while a caller
    // composes here.
    std::lock_guard lock(composer_mutex_);
    return composer_.compose_position(index, area).convertToFormat(QImage::Format_RGB32);
}

std::optional<long> PlaybackRenderer::next_job() const
{
    // Reads shared state, so mutex_ must be held. Nothing is composed until look_ahead() was
    // called and the area has a size.
    if (!active_ || area_.isEmpty()) return std::nullopt;
    const long length = sequence_->length();
    // The second bound keeps a cycle shorter than the window from being gone through twice.
    for (long step = 0; step < ahead_ && step < length; ++step) {
        const long index = (wanted_from_ + step) % length;
        if (!ready_.count(index) && !failed_.count(index) && !composing_.count(index)) return index;
    }
    return std::nullopt;
}

void PlaybackRenderer::work(const std::stop_token& stop)
{
    // Each worker has its own composer, so workers need not take composer_mutex_ and can compose
    // side by side.
    FrameComposer composer(*sequence_, transfer_, transfers_, qr_);
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [this] { return next_job().has_value(); });
        // A stop request ends the wait even without a job, so this must come before next_job() is
        // dereferenced.
        if (stop.stop_requested()) return;
        const long index = *next_job();
        const QSize area = area_;
        // Marked before unlocking, so that no other worker takes the position and picture() waits
        // for it.
        composing_.insert(index);
        lock.unlock();

        QImage picture;
        bool failed = false;
        try {
            picture = composer.compose_position(index, area).convertToFormat(QImage::Format_RGB32);
        } catch (const std::exception& error) {
            const QrFrame* frame = sequence_->grid_at(index);
            log_failure(lc(), QtWarningMsg,
                        QStringLiteral("No se pudo precargar el frame %1").arg(frame ? frame->frame_index : index),
                        error);
            // Remembered so that the workers do not try the same position over and over; picture()
            // composes it itself and gets the error.
            failed = true;
        }

        lock.lock();
        composing_.erase(index);
        // Kept only if still wanted at this size.
        if (area == area_ && ahead_of(wanted_from_, index, sequence_->length()) < ahead_) {
            if (failed) {
                failed_.insert(index);
            } else {
                ready_[index] = std::move(picture);
            }
        }
        // Needed even when the result was dropped: picture() may be waiting for this position, and
        // it may be a job again.
        wake_.notify_all();
    }
}

}  // namespace tarnfold

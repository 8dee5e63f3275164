// SPDX-License-Identifier: AGPL-3.0-or-later
// Composes the pictures of the next playback positions on worker threads,
// so that showing a position only paints a finished picture and every
// position stays on screen for exactly its delay. Two workers, each with a
// composer of its own, keep a 4-code grid on a 4K screen at 24 positions a
// second, where one could not.
#pragma once

#include <QImage>
#include <QSize>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/utils/worker_pool.h"

namespace tarnfold {

class PlaybackRenderer {
public:
    // `ahead` positions from the one asked for are kept composed. The
    // transfer and the services must outlive the renderer.
    PlaybackRenderer(std::shared_ptr<const PlaybackSequence> sequence, const Transfer& transfer,
                     const TransferService& transfers, const QrService& qr, int ahead = 6, int workers = 2);
    // Stops the workers; compositions under way end first.
    ~PlaybackRenderer() = default;
    PlaybackRenderer(const PlaybackRenderer&) = delete;
    PlaybackRenderer& operator=(const PlaybackRenderer&) = delete;

    // Renders the START, END_PRIMARY and END codes; throws QrGenerationError.
    void prepare_control_images();

    // The size pictures are composed at; pictures of another size are dropped.
    void set_area(QSize area);

    // Positions `index` onwards (wrapping at the end of the cycle) are to be
    // composed in the background; nothing is composed ahead before the first call.
    void look_ahead(long index);

    // The picture of `index` at the current size, RGB32: the worker's when
    // ready, else composed here. Throws TransferError or QrGenerationError.
    QImage picture(long index);

private:
    // One worker's loop, with a composer of its own.
    void work(const std::stop_token& stop);
    // The first wanted position without a picture, a failure or a worker on it.
    std::optional<long> next_job() const;
    QImage compose(long index, QSize area);

    std::shared_ptr<const PlaybackSequence> sequence_;
    const Transfer& transfer_;
    const TransferService& transfers_;
    const QrService& qr_;
    const int ahead_;

    std::mutex composer_mutex_;  // the caller's composer; each worker has its own
    FrameComposer composer_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable_any wake_;
    QSize area_;
    long wanted_from_ = 0;
    bool active_ = false;  // nothing is composed ahead before the first look_ahead
    std::map<long, QImage> ready_;
    std::set<long> failed_;
    std::set<long> composing_;
    WorkerPool workers_;  // last: its tasks use the members above
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The countdown's pictures, made off the UI thread: a worker reads the intro
// video frame by frame and composes each with the number over it, at a size
// bounded whatever the screen, then enlarges it to the area; the screen
// takes the newest picture and only paints it.
#pragma once

#include <QImage>
#include <QSize>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>

#include "tarnfold/utils/worker_pool.h"

namespace tarnfold {

// The size a countdown picture is composed at for an area: the area itself
// up to 1920 x 1080 pixels, larger areas scaled down to that many pixels
// keeping their shape, never below the countdown's 320 x 240 floor.
QSize countdown_compose_size(QSize area);

class CountdownPlayer {
public:
    // An empty or unreadable `video` gives the number on black.
    explicit CountdownPlayer(std::filesystem::path video);
    // Stops the worker; a picture under way is finished first.
    ~CountdownPlayer() = default;
    CountdownPlayer(const CountdownPlayer&) = delete;
    CountdownPlayer& operator=(const CountdownPlayer&) = delete;

    // Shows `number` over the video for an area of `area`; the first call
    // starts the video. A change is composed at once, not at the next frame.
    void show(int number, QSize area);
    // Stops the video; it starts from its first frame at the next show().
    void stop();

    // The newest picture composed since the last call, if any: opaque,
    // RGB32, composed at countdown_compose_size(area) and enlarged to
    // countdown_target(area).
    std::optional<QImage> take();
    // How often a new picture can be expected.
    int frame_delay_ms() const;

    // Tests: waits until a picture for the latest show() is ready; false
    // when none came within `limit`.
    bool wait_ready(std::chrono::milliseconds limit);
    // Tests: show() returns only once its picture is ready, so that a test
    // driving the screen's timers by hand sees it at the next one.
    static void set_synchronous_for_tests(bool synchronous);

private:
    void work(const std::stop_token& stop);

    const std::filesystem::path video_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable_any wake_;
    std::condition_variable composed_;
    bool running_ = false;
    int number_ = 0;
    QSize area_;
    std::uint64_t request_ = 0;  // counts show() calls that changed something
    std::uint64_t ready_request_ = 0;
    std::optional<QImage> ready_;
    int delay_ms_ = 33;
    WorkerPool worker_{1, "countdown"};  // last: its task uses the members above
};

}  // namespace tarnfold

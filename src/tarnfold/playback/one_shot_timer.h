// SPDX-License-Identifier: AGPL-3.0-or-later
// The one-shot timers and the clock of the transfer screen, with a seam for
// tests: a test replaces them to fire each pending timer by hand and to
// move time on, instead of waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tarnfold {

class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;

    // Arms the timer, replacing a pending arming.
    virtual void start(int ms, std::function<void()> callback) = 0;
    virtual void stop() = 0;
    virtual bool pending() const = 0;

    // A precise Qt timer owned by `owner`, or what the test factory makes.
    static std::unique_ptr<OneShotTimer> create(QObject* owner);

    using Factory = std::function<std::unique_ptr<OneShotTimer>(QObject* owner)>;
    // An empty factory restores the Qt timers.
    static void set_factory_for_tests(Factory factory);
};

// Monotonic time of the screen in milliseconds.
std::int64_t playback_now_ms();
// Replaces the clock (tests); an empty function restores the steady clock.
void set_playback_clock_for_tests(std::function<std::int64_t()> clock);

}  // namespace tarnfold

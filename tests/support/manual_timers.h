// SPDX-License-Identifier: AGPL-3.0-or-later
// Replaces the transfer screen's timers and clock while alive: every armed
// timer waits until the test fires it, and firing moves the clock to the
// moment it was due. For tests that link the playback library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tarnfold/playback/one_shot_timer.h"

namespace tarnfold::testing {

class ManualTimers {
public:
    ManualTimers()
    {
        OneShotTimer::set_factory_for_tests([this](QObject*) {
            auto timer = std::make_unique<Timer>(*this);
            timers_.push_back(timer.get());
            return timer;
        });
        set_playback_clock_for_tests([this] { return clock(); });
    }
    ~ManualTimers()
    {
        OneShotTimer::set_factory_for_tests({});
        set_playback_clock_for_tests({});
        for (Timer* timer : timers_) timer->owner_ = nullptr;
    }
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    std::int64_t now() const { return now_; }
    // Every fired callback takes this long: the clock it reads runs this
    // far ahead while it works, as painting a position would.
    void set_work_per_fire(std::int64_t ms) { work_ = ms; }

    // Fires the pending timer due first (the earliest armed among equals),
    // with the clock moved to its due time. False when none is pending.
    bool fire_next()
    {
        Timer* next = nullptr;
        for (Timer* timer : timers_) {
            if (!timer->armed_) continue;
            if (!next || timer->due_ < next->due_ ||
                (timer->due_ == next->due_ && timer->sequence_ < next->sequence_)) {
                next = timer;
            }
        }
        if (!next) return false;
        now_ = std::max(now_, next->due_);
        next->armed_ = false;
        auto callback = std::move(next->callback_);
        next->callback_ = nullptr;
        in_callback_ = true;
        if (callback) callback();
        in_callback_ = false;
        now_ += work_;
        return true;
    }

    // Fires timers until `done` holds, at most `limit` of them.
    bool fire_until(const std::function<bool()>& done, int limit = 100000)
    {
        for (int i = 0; i < limit && !done(); ++i) {
            if (!fire_next()) return done();
        }
        return done();
    }

    // When the armed timer due first will fire, or -1.
    std::int64_t next_due() const
    {
        std::int64_t best = -1;
        for (const Timer* timer : timers_) {
            if (timer->armed_ && (best < 0 || timer->due_ < best)) best = timer->due_;
        }
        return best;
    }

private:
    class Timer : public OneShotTimer {
    public:
        explicit Timer(ManualTimers& owner) : owner_(&owner) {}
        ~Timer() override
        {
            if (!owner_) return;
            auto& list = owner_->timers_;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        void start(int ms, std::function<void()> callback) override
        {
            if (!owner_) return;
            callback_ = std::move(callback);
            due_ = owner_->clock() + std::max(0, ms);
            sequence_ = owner_->sequence_++;
            armed_ = true;
        }
        void stop() override
        {
            armed_ = false;
            callback_ = nullptr;
        }
        bool pending() const override { return armed_; }

        ManualTimers* owner_;
        std::function<void()> callback_;
        std::int64_t due_ = 0;
        std::uint64_t sequence_ = 0;
        bool armed_ = false;
    };

    std::int64_t clock() const { return now_ + (in_callback_ ? work_ : 0); }

    std::vector<Timer*> timers_;
    std::int64_t now_ = 1'000'000;
    std::int64_t work_ = 0;
    bool in_callback_ = false;
    std::uint64_t sequence_ = 0;
};

}  // namespace tarnfold::testing

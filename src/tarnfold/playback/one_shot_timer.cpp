// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/one_shot_timer.h"

#include <QObject>
#include <QTimer>

namespace tarnfold {

namespace {

class QtOneShotTimer : public OneShotTimer {
public:
    // The timer has no parent, so that only this object ever deletes it;
    // it lives on the creating (UI) thread.
    explicit QtOneShotTimer() : timer_(std::make_unique<QTimer>())
    {
        timer_->setSingleShot(true);
        // Playback periods are tens of milliseconds: the coarse timer's 5 %
        // slack would be visible in them.
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
            // The callback may re-arm this timer, so it is moved out first.
            auto callback = std::move(callback_);
            callback_ = nullptr;
            if (callback) callback();
        });
    }
    void start(int ms, std::function<void()> callback) override
    {
        callback_ = std::move(callback);
        timer_->start(ms < 0 ? 0 : ms);
    }
    void stop() override
    {
        timer_->stop();
        callback_ = nullptr;
    }
    bool pending() const override { return timer_->isActive(); }

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> callback_;
};

OneShotTimer::Factory& factory()
{
    static OneShotTimer::Factory instance;
    return instance;
}

std::function<std::int64_t()>& clock()
{
    static std::function<std::int64_t()> instance;
    return instance;
}

}  // namespace

std::unique_ptr<OneShotTimer> OneShotTimer::create(QObject* owner)
{
    if (factory()) return factory()(owner);
    return std::make_unique<QtOneShotTimer>();
}

void OneShotTimer::set_factory_for_tests(Factory replacement)
{
    factory() = std::move(replacement);
}

std::int64_t playback_now_ms()
{
    if (clock()) return clock()();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_playback_clock_for_tests(std::function<std::int64_t()> replacement)
{
    clock() = std::move(replacement);
}

}  // namespace tarnfold

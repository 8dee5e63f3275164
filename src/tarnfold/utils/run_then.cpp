// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/run_then.h"

#include <mutex>

namespace tarnfold::run_then_detail {

// Posting and the object's destruction take turns on the mutex: an event
// posted before the object's destroyed() returns is dropped by Qt with the
// object, and once it returns nothing is posted any more.
class Context {
public:
    explicit Context(QObject* object) : object_(object) {}
    // A long-lived object keeps no connection per run.
    ~Context() { QObject::disconnect(watch_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void watch(const std::shared_ptr<Context>& self)
    {
        std::lock_guard lock(mutex_);
        watch_ = QObject::connect(object_, &QObject::destroyed, [weak = std::weak_ptr<Context>(self)] {
            if (const std::shared_ptr<Context> context = weak.lock()) context->forget();
        });
    }

    void post(std::function<void()> call)
    {
        std::lock_guard lock(mutex_);
        if (object_) QMetaObject::invokeMethod(object_, std::move(call), Qt::QueuedConnection);
    }

private:
    void forget()
    {
        std::lock_guard lock(mutex_);
        object_ = nullptr;
    }

    std::mutex mutex_;
    QObject* object_;  // null once destroyed
    QMetaObject::Connection watch_;
};

std::shared_ptr<Context> watch(QObject* object)
{
    auto context = std::make_shared<Context>(object);
    context->watch(context);
    return context;
}

void post(Context& context, std::function<void()> call)
{
    context.post(std::move(call));
}

}  // namespace tarnfold::run_then_detail

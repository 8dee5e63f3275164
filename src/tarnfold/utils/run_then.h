// SPDX-License-Identifier: AGPL-3.0-or-later
// Work off the GUI thread whose result comes back on a QObject's thread:
// run_then(pool, context, work, done) runs work() on the pool, then
// done(result) on context's thread through its event loop. done is dropped
// when context is destroyed first, or when the pool is stopping by the time
// the work returns: a window that closes, or its pool going with it, gets no
// call into what is left of it.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "tarnfold/utils/worker_pool.h"

namespace tarnfold {

namespace run_then_detail {

// Watches a QObject for as long as a run needs it; defined in run_then.cpp.
class Context;

// On any thread while `object` lives.
std::shared_ptr<Context> watch(QObject* object);
// Queues `call` on the object's thread, or drops it when the object is gone;
// any thread.
void post(Context& context, std::function<void()> call);

}  // namespace run_then_detail

// `work` is called as work(std::stop_token) or work(), and must not throw
// (see WorkerPool::post); `done` as done(result), or done() when the work
// returns nothing. Call it while `context` lives. `done`, and the result
// with it, may be destroyed on the pool's thread. False when the pool is
// stopping: nothing runs.
template <class Work, class Done>
bool run_then(WorkerPool& pool, QObject* context, Work&& work, Done&& done)
{
    return pool.post([context = run_then_detail::watch(context), work = std::forward<Work>(work),
                      done = std::forward<Done>(done)](std::stop_token stop) mutable {
        const auto call_work = [&] {
            if constexpr (std::is_invocable_v<std::decay_t<Work>&, std::stop_token>) {
                return work(stop);
            } else {
                return work();
            }
        };
        using Result = decltype(call_work());
        if constexpr (std::is_void_v<Result>) {
            call_work();
            if (stop.stop_requested()) return;
            run_then_detail::post(*context, [done = std::make_shared<std::decay_t<Done>>(std::move(done))] {
                (*done)();
            });
        } else {
            // Shared, as std::function copies: a result need not be copyable.
            struct Delivery {
                std::decay_t<Done> done;
                Result result;
            };
            auto delivery = std::make_shared<Delivery>(Delivery{std::move(done), call_work()});
            if (stop.stop_requested()) return;
            run_then_detail::post(*context, [delivery] { delivery->done(std::move(delivery->result)); });
        }
    });
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Stopping work that nobody waits for any more: a flag another thread sets,
// checked by long readers between their steps. The flag of the work running
// on a thread is found through a scope, so that readers deep down need no
// extra parameter.
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tarnfold {

// Thrown at a cancellation point once the work's flag is set.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelado") {}
};

class CancelFlag {
public:
    // Any thread; also raises the stop flag being watched, if any.
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

    // While watched, cancel() also sets `*stop` to 1: a library's own stop
    // flag (MuPDF's cookie). Null stops watching.
    void watch(int* stop);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    int* stop_ = nullptr;
};

// Makes `flag` the current thread's flag for the scope's lifetime.
class CancelScope {
public:
    explicit CancelScope(CancelFlag& flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CancelFlag* previous_;
};

// The current thread's flag, or null outside any scope.
CancelFlag* current_cancel_flag();

// Throws Cancelled when the current thread's work was cancelled.
void cancellation_point();

// Watches `stop` on the current thread's flag (if any) for its lifetime.
class CancelWatch {
public:
    explicit CancelWatch(int* stop);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    CancelFlag* flag_;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/cancel_flag.h"

namespace tarnfold {

namespace {

thread_local CancelFlag* current = nullptr;

}  // namespace

void CancelFlag::cancel()
{
    // The lock keeps watch(nullptr) from returning while a write through stop_ is under way, so
    // the watched int may go out of scope right after it.
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_relaxed);
    if (stop_) *stop_ = 1;
}

void CancelFlag::watch(int* stop)
{
    std::lock_guard lock(mutex_);
    stop_ = stop;
    // A cancel() that ran before watching began had no int to set, so it is passed on here.
    if (stop_ && cancelled()) *stop_ = 1;
}

CancelScope::CancelScope(CancelFlag& flag) : previous_(current)
{
    current = &flag;
}

CancelScope::~CancelScope()
{
    current = previous_;
}

CancelFlag* current_cancel_flag()
{
    return current;
}

void cancellation_point()
{
    if (current && current->cancelled()) throw Cancelled();
}

CancelWatch::CancelWatch(int* stop) : flag_(current)
{
    if (flag_) flag_->watch(stop);
}

CancelWatch::~CancelWatch()
{
    if (flag_) flag_->watch(nullptr);
}

}  // namespace tarnfold

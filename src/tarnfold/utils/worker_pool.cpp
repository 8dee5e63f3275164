// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/worker_pool.h"

#include <algorithm>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace tarnfold {

namespace {

// Debuggers and `top -H` show it; Linux keeps 15 bytes of it.
void name_this_thread(const std::string& name)
{
    if (name.empty()) return;
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#elif defined(__APPLE__)
    pthread_setname_np(name.c_str());
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threads, std::string name, std::function<void()> on_start)
    : on_start_(std::move(on_start))
{
    const auto count = static_cast<std::size_t>(std::max(1, threads));
    threads_.reserve(count);
    // A thread that fails to start leaves the ones made so far to the
    // vector, whose jthreads stop and join them.
    for (std::size_t i = 0; i < count; ++i) {
        std::string thread_name = count > 1 && !name.empty() ? name + "-" + std::to_string(i) : name;
        threads_.emplace_back([this, thread_name = std::move(thread_name)](std::stop_token stop) {
            work(std::move(stop), thread_name);
        });
    }
}

WorkerPool::~WorkerPool()
{
    request_stop();
    threads_.clear();  // joins
}

bool WorkerPool::post_job(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;  // `job` is destroyed once unlocked
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::wait_idle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

bool WorkerPool::wait_idle_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::request_stop()
{
    std::deque<std::unique_ptr<Job>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        dropped.swap(queue_);
        if (running_ == 0) idle_.notify_all();
    }
    // The queue is empty now, so a thread woken by its token ends.
    for (std::jthread& thread : threads_) thread.request_stop();
}

bool WorkerPool::stop_requested() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

void WorkerPool::work(std::stop_token stop, const std::string& thread_name) noexcept
{
    name_this_thread(thread_name);
    if (on_start_) on_start_();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
        std::unique_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        job->run(stop);
        job.reset();  // what it holds goes before the task counts as done
        lock.lock();
        --running_;
        if (running_ == 0 && queue_.empty()) idle_.notify_all();
    }
}

}  // namespace tarnfold

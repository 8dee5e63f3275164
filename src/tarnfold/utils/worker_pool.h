// SPDX-License-Identifier: AGPL-3.0-or-later
// A fixed set of threads running posted tasks in the order they came: the
// one way background work is run. Its shutdown is the only one there is:
// destroying the pool stops it, which drops the tasks not started yet and
// asks the running ones to stop through their stop token, then joins every
// thread. An owner keeps the pool as its last member, so that the threads
// are gone before anything their tasks use; one that needs every task done
// first calls wait_idle() in its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnfold {

class WorkerPool {
public:
    // `threads` threads, at least one, named `name` ("name-N" when there are
    // several) where the system shows thread names; `on_start` runs first on
    // each of them, before any task.
    explicit WorkerPool(int threads = 1, std::string name = {}, std::function<void()> on_start = {});
    // request_stop(), then joins the threads once their running tasks return.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`, called as task(std::stop_token) or task(); the token
    // tells a long task that the pool is stopping. Any thread, tasks too.
    // Once stopping, the task is destroyed unrun and false returned. A task
    // must not throw: an exception leaving one ends the program, as one
    // leaving a thread's own function does.
    template <class F>
    bool post(F&& task);

    // post() for a result: the future gets the task's value or exception,
    // or std::future_errc::broken_promise when the task was dropped unrun.
    template <class F>
    auto submit(F&& task);

    // Blocks until no task is queued or running; not from one of its tasks.
    void wait_idle();
    // The same up to `deadline`: false when a task is still queued or
    // running then.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

    // Takes no task any more, drops the queued ones (destroyed on this
    // thread) and asks the running ones to stop; returns without waiting
    // for them. Any thread; a second call does nothing.
    void request_stop();
    bool stop_requested() const;

private:
    class Job {
    public:
        virtual ~Job() = default;
        virtual void run(std::stop_token stop) = 0;
    };

    template <class F>
    class JobOf final : public Job {
    public:
        explicit JobOf(F task) : task_(std::move(task)) {}
        void run(std::stop_token stop) override
        {
            if constexpr (std::is_invocable_v<F&, std::stop_token>) {
                task_(std::move(stop));
            } else {
                task_();
            }
        }

    private:
        F task_;
    };

    bool post_job(std::unique_ptr<Job> job);
    // noexcept: a task that throws ends the program here.
    void work(std::stop_token stop, const std::string& thread_name) noexcept;

    std::function<void()> on_start_;
    mutable std::mutex mutex_;  // everything below but the threads
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

template <class F>
bool WorkerPool::post(F&& task)
{
    using Task = std::decay_t<F>;
    static_assert(std::is_invocable_v<Task&, std::stop_token> || std::is_invocable_v<Task&>,
                  "a task is called with a std::stop_token or with nothing");
    return post_job(std::make_unique<JobOf<Task>>(std::forward<F>(task)));
}

template <class F>
auto WorkerPool::submit(F&& task)
{
    using Task = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Task&, std::stop_token>) {
        using Result = std::invoke_result_t<Task&, std::stop_token>;
        std::packaged_task<Result(std::stop_token)> job(std::forward<F>(task));
        std::future<Result> future = job.get_future();
        post([job = std::move(job)](std::stop_token stop) mutable { job(std::move(stop)); });
        return future;
    } else {
        using Result = std::invoke_result_t<Task&>;
        std::packaged_task<Result()> job(std::forward<F>(task));
        std::future<Result> future = job.get_future();
        post([job = std::move(job)]() mutable { job(); });
        return future;
    }
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#endif

namespace tarnfold {
namespace {

using std::chrono::steady_clock;

// Blocks the task that calls it until the pool asks it to stop; true then.
bool hold_until_stopped(const std::stop_token& stop)
{
    // Both are local to this call, so no other thread can notify them, and the predicate never
    // turns true: the stop request alone ends the wait. A stop made before the call ends it at
    // once.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    return stop.stop_requested();
}

struct Load {
    int threads;
    int posters;
    int tasks_each;
};

class WorkerPoolLoad : public ::testing::TestWithParam<Load> {};

TEST_P(WorkerPoolLoad, RunsEveryTaskFromEveryThreadOnItsOwnThreads)
{
    const Load load = GetParam();
    WorkerPool pool(load.threads);
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    std::vector<std::jthread> posters;
    for (int p = 0; p < load.posters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < load.tasks_each; ++i) {
                ASSERT_TRUE(pool.post([&] {
                    ++ran;
                    // The set is shared by the pool's threads and needs the lock; the atomic
                    // counter above does not.
                    std::lock_guard lock(mutex);
                    ran_on.insert(std::this_thread::get_id());
                }));
            }
        });
    }
    // Clearing the vector joins the posters, so every post has been made before wait_idle. Without
    // it the pool could be idle between two posts and the counts would be read too early.
    posters.clear();
    pool.wait_idle();

    EXPECT_EQ(ran, load.posters * load.tasks_each);
    EXPECT_FALSE(ran_on.count(std::this_thread::get_id()));
    // An upper bound only, since one quick thread may take many tasks. For {0, 2, 10} the bound is
    // max(1, 0) = 1.
    EXPECT_LE(ran_on.size(), static_cast<std::size_t>(std::max(1, load.threads)));
}

INSTANTIATE_TEST_SUITE_P(Loads, WorkerPoolLoad,
                         ::testing::Values(Load{1, 1, 50}, Load{2, 3, 40}, Load{4, 4, 100},
                                           Load{0, 2, 10}));  // 0 threads: still one

TEST(WorkerPool, OneThreadRunsTasksInTheOrderTheyCame)
{
    WorkerPool pool(1);
    std::vector<int> order;
    // No lock is needed: the pool's single thread does all the appending, and the test reads
    // `order` after wait_idle. `i` is captured by value because the loop may move on before the
    // task runs.
    for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
    pool.wait_idle();
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(WorkerPool, SubmittedResultsComeInTheOrderAskedWhateverOrderTheyFinish)
{
    WorkerPool pool(3);
    std::latch later_ones_done(2);
    std::vector<std::future<int>> results;
    // Holds one thread until both tasks below have counted down. The pool needs a second thread
    // for that; with one, this task, first in the queue, would wait for ever.
    results.push_back(pool.submit([&] {
        later_ones_done.wait();  // finishes last
        return 0;
    }));
    for (int i = 1; i <= 2; ++i) {
        results.push_back(pool.submit([&, i] {
            later_ones_done.count_down();
            return i;
        }));
    }
    auto failing = pool.submit([]() -> int { throw std::runtime_error("bad picture"); });
    // A closure that owns a unique_ptr cannot be copied, so the pool has to move it all the way to
    // the thread. It also takes a stop token, which the tasks above do not.
    auto move_only = pool.submit([value = std::make_unique<int>(7)](std::stop_token) { return *value; });

    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].get(), i);
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(move_only.get(), 7);
}

TEST(WorkerPool, ATaskMayPostMoreAndWaitIdleSeesThemAll)
{
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    // A std::function gives the lambda a name it can post again. Each task posts its successor
    // while it is still running, so the pool is not idle between links; chain(9) counts for 9 down
    // to 0, ten runs. Tasks refer to `chain`, so wait_idle must come before it goes out of scope.
    std::function<void(int)> chain = [&](int left) {
        ++ran;
        if (left > 0) pool.post([&chain, left] { chain(left - 1); });
    };
    pool.post([&] { chain(9); });
    pool.wait_idle();
    EXPECT_EQ(ran, 10);
}

TEST(WorkerPool, WaitIdleWaitsForQueuedAndRunningTasks)
{
    WorkerPool pool(2);
    EXPECT_TRUE(pool.wait_idle_until(steady_clock::now())) << "nothing posted";

    std::latch gate(1);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i) {
        pool.post([&] {
            gate.wait();
            ++ran;
        });
    }
    // Both threads are taken by the tasks at the gate, so these three stay queued until it opens;
    // 2 + 3 = 5 runs in the end.
    for (int i = 0; i < 3; ++i) pool.post([&] { ++ran; });
    EXPECT_FALSE(pool.wait_idle_until(steady_clock::now())) << "both threads are held";

    gate.count_down();
    pool.wait_idle();
    EXPECT_EQ(ran, 5);
    EXPECT_TRUE(pool.wait_idle_until(steady_clock::now()));
}

TEST(WorkerPool, StopReachesALongTaskAndWaitIdleSeesItEnd)
{
    WorkerPool pool(1);
    std::latch started(1);
    std::atomic<bool> saw_stop{false};
    pool.post([&](std::stop_token stop) {
        started.count_down();
        saw_stop = hold_until_stopped(stop);
    });
    // Makes sure the task is running, so that the stop below reaches it rather than a queued task.
    started.wait();
    EXPECT_FALSE(pool.wait_idle_until(steady_clock::now()));

    pool.request_stop();
    EXPECT_TRUE(pool.stop_requested());
    pool.wait_idle();
    EXPECT_TRUE(saw_stop);
}

// Destroying a pool drops what has not started: a task's captures go unrun,
// a submitted one's future says so, and the running task sees the stop and
// has returned once the destructor has.
TEST(WorkerPool, DestroyingStopsTheRunningTaskAndDropsTheQueuedOnes)
{
    std::latch started(1);
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> returned{false};
    std::atomic<int> queued_ran{0};
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    // Declared outside the block so that it outlives the pool and can be asked afterwards.
    std::future<int> dropped_result;
    {
        WorkerPool pool(1);
        pool.post([&](std::stop_token stop) {
            started.count_down();
            saw_stop = hold_until_stopped(stop);
            returned = true;
        });
        started.wait();
        for (int i = 0; i < 3; ++i) pool.post([&queued_ran, held] { ++queued_ran; });
        dropped_result = pool.submit([] { return 1; });
        // Gives up the test's own reference. The copies in the three queued tasks are then the
        // only owners, so `watch` expires only if the pool destroys those tasks.
        held.reset();
    }
    EXPECT_TRUE(saw_stop);
    EXPECT_TRUE(returned) << "joined";
    EXPECT_EQ(queued_ran, 0);
    EXPECT_TRUE(watch.expired()) << "the queued tasks were destroyed";
    try {
        dropped_result.get();
        ADD_FAILURE() << "a dropped task gave a result";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

TEST(WorkerPool, TakesNothingOnceStopped)
{
    WorkerPool pool(2);
    pool.request_stop();
    pool.request_stop();  // a second call changes nothing

    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    bool ran = false;
    EXPECT_FALSE(pool.post([&ran, held = std::move(held)] { ran = true; }));
    EXPECT_TRUE(watch.expired()) << "destroyed at once, not kept";
    auto result = pool.submit([] { return 1; });
    EXPECT_THROW(result.get(), std::future_error);
    pool.wait_idle();
    EXPECT_FALSE(ran);
}

TEST(WorkerPool, EachThreadRunsItsStartHookFirstUnderThePoolsName)
{
    struct Case {
        int threads;
        std::string name;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {3, "decode", {"decode-0", "decode-1", "decode-2"}},
        {1, "remover", {"remover"}},
        // Linux keeps 15 bytes of a name.
        {1, "a-very-long-thread-name", {"a-very-long-thr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::set<std::thread::id> started_ids;
        std::latch all_started(c.threads);
        WorkerPool pool(c.threads, c.name, [&] {
            {
                std::lock_guard lock(mutex);
                started_ids.insert(std::this_thread::get_id());
            }
            // Counted down after the insertion, so once the wait returns the set is complete and
            // its size can be read without the lock.
            all_started.count_down();
        });
        all_started.wait();
        EXPECT_EQ(started_ids.size(), static_cast<std::size_t>(c.threads));

        // One task held on each thread, so that every thread reports its name.
        std::latch all_in(c.threads);
        std::set<std::string> names;
        bool started_first = true;
        for (int i = 0; i < c.threads; ++i) {
            pool.post([&] {
                // A task stays here until `c.threads` of them have arrived, each on a thread of
                // its own, so no thread can take two.
                all_in.arrive_and_wait();
                std::lock_guard lock(mutex);
                started_first = started_first && started_ids.count(std::this_thread::get_id()) == 1;
#ifdef __linux__
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                names.insert(name);
#endif
            });
        }
        pool.wait_idle();
        EXPECT_TRUE(started_first);
#ifdef __linux__
        EXPECT_EQ(names, c.names);
#endif
    }
}

}  // namespace
}  // namespace tarnfold

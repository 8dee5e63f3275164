// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/run_then.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnfold {
namespace {

// Counts the connections to its destroyed() signal.
class Context : public QObject {
public:
    // receivers() is protected in QObject, so it takes a subclass to read it. The count covers
    // every connection to the signal, whoever made it.
    int watchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

class RunThen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps references to argc and argv instead of copies, so both must
        // outlive it; static storage sees to that.
        static int argc = 1;
        static char name[] = "test_run_then";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
    }

    // Delivers every event posted so far, callbacks included.
    static void deliver_posted() { QCoreApplication::sendPostedEvents(); }

    static QCoreApplication* app;
};

QCoreApplication* RunThen::app = nullptr;

TEST_F(RunThen, WorksOnThePoolAndCallsBackOnTheContextsThread)
{
    WorkerPool pool(1);
    Context context;
    QEventLoop loop;
    int calls = 0;
    // Both callbacks run on this thread, inside loop.exec(), so a plain int is enough. Whichever
    // comes second ends the loop.
    const auto finish_one = [&] {
        if (++calls == 2) loop.quit();
    };
    // Written by a pool thread and read here, hence atomic; the pointers below are set by
    // callbacks on this thread.
    std::atomic<QThread*> worked_on{nullptr};
    QThread* value_called_on = nullptr;
    QThread* void_called_on = nullptr;
    std::string value;

    // A result that cannot be copied comes over too.
    ASSERT_TRUE(run_then(
        pool, &context,
        [&](std::stop_token) {
            worked_on = QThread::currentThread();
            return std::make_unique<std::string>("scaled");
        },
        [&](std::unique_ptr<std::string> result) {
            value = *result;
            value_called_on = QThread::currentThread();
            finish_one();
        }));
    ASSERT_TRUE(run_then(
        pool, &context, [] {},
        [&] {
            void_called_on = QThread::currentThread();
            finish_one();
        }));
    // Callbacks posted before this point wait in the event queue, so starting the loop late loses
    // none.
    loop.exec();

    EXPECT_EQ(value, "scaled");
    EXPECT_NE(worked_on, QThread::currentThread());
    EXPECT_EQ(value_called_on, QThread::currentThread());
    EXPECT_EQ(void_called_on, QThread::currentThread());
}

TEST_F(RunThen, CallsBackOnTheThreadTheContextLivesOn)
{
    QThread thread;
    auto* context = new QObject;
    // Works only because the context has no parent: Qt refuses to move a child object to another
    // thread.
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();

    WorkerPool pool(1);
    std::promise<QThread*> called_on;
    run_then(pool, context, [] {}, [&] { called_on.set_value(QThread::currentThread()); });
    // get() blocks without running this thread's events, so the value can't come from a callback
    // posted here by mistake.
    EXPECT_EQ(called_on.get_future().get(), &thread);

    thread.quit();
    thread.wait();
    deliver_posted();  // the context's deferred deletion
}

// The context goes while the work runs, or after its result was posted but
// before the event loop delivered it: either way nothing is called. A
// second context that stays is called back by the same delivery, so the
// events did come.
TEST_F(RunThen, DropsTheCallbackOfAContextDestroyedFirst)
{
    enum class Moment { WhileWorking, AfterPosting };
    for (const Moment moment : {Moment::WhileWorking, Moment::AfterPosting}) {
        SCOPED_TRACE(moment == Moment::WhileWorking ? "while working" : "after posting");
        WorkerPool pool(1);
        auto* going = new Context;
        Context staying;
        // The work borrows this latch, which is destroyed before the pool. The wait_idle() in both
        // branches keeps it from being used after that.
        std::latch go_on(1);
        bool going_called = false;
        bool staying_called = false;
        run_then(pool, going, [&] { go_on.wait(); }, [&] { going_called = true; });
        run_then(pool, &staying, [] {}, [&] { staying_called = true; });

        if (moment == Moment::AfterPosting) {
            // No events are delivered between the work's end and the delete, so the result is
            // still queued when the context goes.
            go_on.count_down();
            pool.wait_idle();
            delete going;
        } else {
            // The work is held at the latch until the context is gone, so it can't finish first.
            delete going;
            go_on.count_down();
            pool.wait_idle();
        }
        deliver_posted();

        EXPECT_FALSE(going_called);
        EXPECT_TRUE(staying_called);
    }
}

TEST_F(RunThen, DropsTheCallbackOnceThePoolIsStopping)
{
    Context context;
    std::latch started(1);
    bool called = false;
    {
        WorkerPool pool(1);
        run_then(
            pool, &context,
            [&](std::stop_token stop) {
                started.count_down();
                // Nothing notifies this condition and its predicate stays false, so only a stop
                // request ends the wait. The work then still returns 1, a result that must not
                // reach the callback.
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, stop, [] { return false; });
                return 1;
            },
            [&](int) { called = true; });
        run_then(pool, &context, [] {}, [&] { called = true; });  // queued: dropped
        // Without this wait the pool could be stopped before the first work began, and the case of
        // a run under way would go untested.
        started.wait();
    }
    deliver_posted();
    EXPECT_FALSE(called);

    WorkerPool stopped(1);
    stopped.request_stop();
    EXPECT_FALSE(run_then(stopped, &context, [] {}, [&] { called = true; }));
    // Covers all three runs: the one stopped midway, the queued one and the refused one must each
    // leave no connection behind.
    EXPECT_EQ(context.watchers(), 0);
}

TEST_F(RunThen, ALongLivedContextKeepsNoConnectionPerRun)
{
    WorkerPool pool(2);
    Context context;
    // Holds all 20 runs open so that the first count below sees them unfinished.
    std::latch go_on(1);
    int calls = 0;
    QEventLoop loop;
    for (int i = 0; i < 20; ++i) {
        run_then(pool, &context, [&] { go_on.wait(); }, [&] {
            if (++calls == 20) loop.quit();
        });
    }
    EXPECT_GT(context.watchers(), 0) << "watched while the runs are under way";
    go_on.count_down();
    loop.exec();
    // The last callback can run while a pool thread is still finishing up, so the count is taken
    // only once the pool is idle.
    pool.wait_idle();
    EXPECT_EQ(context.watchers(), 0);
}

// Contexts destroyed while their results are being posted, with no order
// between the two: no callback may run, and (under the sanitizers) nothing
// may touch a destroyed context.
TEST_F(RunThen, ContextsDestroyedWhileTheirResultsArePostedAreNeverCalled)
{
    WorkerPool pool(2);
    std::atomic<int> calls{0};
    for (int i = 0; i < 300; ++i) {
        auto* context = new QObject;
        run_then(pool, context, [i] { return i; }, [&](int) { ++calls; });
        // This loop handles no events, so no result can be delivered before its context is
        // deleted, however early it was posted.
        delete context;
    }
    pool.wait_idle();
    deliver_posted();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/platform/display_sleep_linux.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QThread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnfold {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Checks that display sleep is blocked and released through the screen saver's D-Bus interface,
// without touching the real desktop. A global environment starts a private bus daemon, learns its
// address from a pipe, exports it and only then creates the application. ScreenSaverService puts a
// fake on that bus, which records calls on its own thread behind a mutex. The tests drive a
// blocker from the main thread and compare the recorded calls, the cookies and the logged
// warnings.
constexpr const char* CATEGORY = "tarnfold.platform.display_sleep";

// A private session bus for the whole binary, started before the
// application so that QDBusConnection::sessionBus() is this one.
class PrivateSessionBus : public ::testing::Environment {
public:
    // Empty until SetUp has run, which googletest does before the first test, so read it from
    // inside tests and not from static initializers.
    static inline std::string address;

    void SetUp() override
    {
        folder_ = std::make_unique<TempDir>();
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string listen = "--address=unix:dir=" + folder_->path().string();
        daemon_ = ::fork();
        if (daemon_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=1", listen.c_str(), nullptr);
            // Reached only if exec failed. The child then leaves with _exit, so that it runs
            // neither the tests nor the parent's exit handlers.
            std::perror("dbus-daemon (Debian package dbus-daemon)");
            ::_exit(127);
        }
        ::close(out[1]);
        // Reads up to the line break, because the daemon keeps running and may never close its
        // end. The parent has closed its own copy of the writing end, so if the daemon dies the
        // read returns 0 and the address stays empty instead of the loop hanging.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // Static because QCoreApplication keeps using argc and argv for its whole life, long after
        // SetUp has returned.
        static int argc = 1;
        static char name[] = "test_display_sleep";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }

    void TearDown() override
    {
        // The application goes first, while the bus is still up, then the daemon, and last the
        // folder that holds its socket.
        app_.reset();
        // The guard matters when no daemon was started: kill with -1 would signal every process
        // the user is allowed to signal.
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        folder_.reset();
    }

private:
    std::unique_ptr<TempDir> folder_;
    pid_t daemon_ = -1;
    std::unique_ptr<QCoreApplication> app_;
};

// Googletest takes ownership of the environment and deletes it. The variable exists so that the
// registration runs before main.
const auto* const bus_environment = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// Stands in for the desktop's screen saver: hands out cookies from 1000 and
// records every call.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    std::vector<std::string> calls()
    {
        // The slots write on the service's thread while the test reads, so a copy is handed out
        // under the lock.
        std::lock_guard lock(mutex_);
        return calls_;
    }

public Q_SLOTS:
    uint Inhibit(const QString& application, const QString& reason)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("Inhibit " + application.toStdString() + " / " + reason.toStdString() + " -> " +
                         std::to_string(next_cookie_));
        // Returns the number just recorded and then moves on: the first call gets 1000, the next
        // 1001.
        return next_cookie_++;
    }
    void UnInhibit(uint cookie)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("UnInhibit " + std::to_string(cookie));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    uint next_cookie_ = 1000;
};

// The fake on a connection of its own, answering on a thread of its own
// while the blocker waits for replies on the test's thread.
class ScreenSaverService {
public:
    ScreenSaverService()
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(PrivateSessionBus::address),
                                             QStringLiteral("fake-screensaver")))
    {
        fake_.moveToThread(&thread_);
        thread_.start();
        // The object is registered before the name, so whoever finds the service on the bus also
        // finds the object behind it.
        EXPECT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake_,
                                        QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    ~ScreenSaverService()
    {
        bus_.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        // The thread must have ended before the members are destroyed: destroying a running
        // QThread is fatal, and the fake could still be answering a call.
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    }

    std::vector<std::string> calls() { return fake_.calls(); }

private:
    QDBusConnection bus_;
    FakeScreenSaver fake_;
    QThread thread_;
};

using Calls = std::vector<std::string>;

TEST(ScreenSaverBlocker, InhibitsOnceAndHandsBackItsCookie)
{
    ScreenSaverService service;
    LogCapture logs;
    {
        const auto blocker = make_display_sleep_blocker();  // the session bus
        blocker->release();  // nothing blocked yet: no call
        blocker->block(QStringLiteral("Enviando foto.jpg"));
        // A second block while one is held makes no call, so a single release is enough to undo
        // both.
        blocker->block(QStringLiteral("Enviando foto.jpg"));
        EXPECT_EQ(service.calls(), Calls{"Inhibit Pollenwick / Enviando foto.jpg -> 1000"});

        blocker->release();
        blocker->release();
        // After a release, blocking asks again and gets a new cookie, 1001, which the destructor
        // hands back.
        blocker->block(QStringLiteral("otra vez"));
    }  // destroyed while blocked: released
    EXPECT_EQ(service.calls(), (Calls{
                                   "Inhibit Pollenwick / Enviando foto.jpg -> 1000",
                                   "UnInhibit 1000",
                                   "Inhibit Pollenwick / otra vez -> 1001",
                                   "UnInhibit 1001",
                               }));
    EXPECT_TRUE(logs.messages(CATEGORY).empty());
}

TEST(ScreenSaverBlocker, WithoutABusOrAScreenSaverWarnsOnceAndCarriesOn)
{
    // The second row uses the working private bus, but no ScreenSaverService lives during this
    // test, so nobody owns the name and the call itself fails.
    const struct {
        const char* what;
        QString address;
        QString warning_start;
    } cases[] = {
        {"no session bus", QStringLiteral("unix:path=/nonexistent/bus"),
         QStringLiteral("No hay bus de sesión D-Bus")},
        {"a bus without a screen saver", QString::fromStdString(PrivateSessionBus::address),
         QStringLiteral("No se pudo impedir que la pantalla se apague: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusConnection bus = QDBusConnection::connectToBus(c.address, QStringLiteral("blocker"));
        LogCapture logs;
        {
            const auto blocker = make_screensaver_blocker(bus);
            blocker->block(QStringLiteral("uno"));
            // Three attempts to block, with a release between them, must give one warning in all:
            // the release does not make the blocker warn again.
            blocker->block(QStringLiteral("dos"));
            blocker->release();
            blocker->block(QStringLiteral("tres"));
        }
        const std::vector<QString> warnings = logs.messages(CATEGORY);
        // An assertion that ends the test, because front() on an empty list is undefined.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings.front().startsWith(c.warning_start)) << warnings.front().toStdString();
        // Both rows use the connection name "blocker". Without this, connectToBus would hand the
        // second row the first row's dead connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("blocker"));
    }
}

}  // namespace
}  // namespace tarnfold

#include "test_display_sleep.moc"

// SPDX-License-Identifier: AGPL-3.0-or-later
#ifdef __linux__

#include "tarnfold/platform/display_sleep_linux.h"

#include <QDBusMessage>
#include <QLoggingCategory>

#include <optional>

#include "tarnfold/package.h"

namespace tarnfold {

namespace {

// Keeps the screen on by asking the desktop's screen saver service over D-Bus. A successful
// Inhibit returns a cookie, which is the only record that a block is held; release() gives it back
// through UnInhibit, and the destructor does the same for one still held. Both calls wait for
// their answer on the calling thread, within a time limit. A failed Inhibit leaves no cookie, so a
// later block() tries again.
Q_LOGGING_CATEGORY(lc, "tarnfold.platform.display_sleep", QtInfoMsg)

const QString SERVICE = QStringLiteral("org.freedesktop.ScreenSaver");
const QString PATH = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString INTERFACE = QStringLiteral("org.freedesktop.ScreenSaver");
// The calls run on the UI thread: a screen saver that does not answer must
// not hold it for D-Bus's default 25 s.
constexpr int CALL_TIMEOUT_MS = 2000;

class ScreenSaverBlocker final : public DisplaySleepBlocker {
public:
    explicit ScreenSaverBlocker(const QDBusConnection& bus) : bus_(bus) {}
    ~ScreenSaverBlocker() override { release(); }

    void block(const QString& reason) override
    {
        // A second Inhibit would overwrite the first cookie, and the first block could then no
        // longer be released.
        if (cookie_) return;
        if (!bus_.isConnected()) {
            warn_once(QStringLiteral("No hay bus de sesión D-Bus: la pantalla puede apagarse durante la transferencia"));
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Inhibit"));
        call << QString::fromUtf8(APP_NAME) << reason;
        const QDBusMessage reply = bus_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
        const QList<QVariant> values = reply.arguments();
        // A timeout or an absent service comes back as an error message, not as an exception. The
        // answer must be exactly one unsigned integer, as that is what UnInhibit needs later.
        if (reply.type() != QDBusMessage::ReplyMessage || values.size() != 1 ||
            values.first().metaType() != QMetaType::fromType<uint>()) {
            warn_once(QStringLiteral("No se pudo impedir que la pantalla se apague: %1")
                          .arg(reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage()
                                                                          : QStringLiteral("respuesta inesperada")));
            return;
        }
        cookie_ = values.first().toUInt();
    }

    void release() override
    {
        if (!cookie_) return;
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("UnInhibit"));
        call << *cookie_;
        // The message already holds its own copy of the value. Clearing the cookie before the call
        // means that a failed UnInhibit is not sent again by the destructor.
        cookie_.reset();
        // Waited for, so that the screen saver has let go before the process may end.
        const QDBusMessage reply = bus_.call(call, QDBus::Block, CALL_TIMEOUT_MS);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qCWarning(lc).noquote() << QStringLiteral("No se pudo liberar la inhibición del apagado de pantalla: %1")
                                           .arg(reply.errorMessage());
        }
    }

private:
    void warn_once(const QString& message)
    {
        // One flag covers both a missing bus and a refused request, so whichever comes first
        // silences the other for the life of this blocker.
        if (warned_) return;
        warned_ = true;
        qCWarning(lc).noquote() << message;
    }

    QDBusConnection bus_;
    std::optional<uint> cookie_;
    bool warned_ = false;
};

}  // namespace

std::unique_ptr<DisplaySleepBlocker> make_screensaver_blocker(const QDBusConnection& bus)
{
    return std::make_unique<ScreenSaverBlocker>(bus);
}

std::unique_ptr<DisplaySleepBlocker> make_display_sleep_blocker()
{
    return make_screensaver_blocker(QDBusConnection::sessionBus());
}

}  // namespace tarnfold

#endif

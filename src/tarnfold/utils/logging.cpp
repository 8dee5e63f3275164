// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/logging.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tarnfold {

namespace {

const char* level_name(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "CRITICAL";
    }
    return "INFO";
}

QString demangle(const char* name)
{
    int status = 0;
    // The demangler allocates its result with malloc, so it is released with free.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    // A name that cannot be demangled is shown as it came.
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

std::mutex& stderr_mutex()
{
    // Created on first use, so it is ready even for a message logged while other static objects
    // are being built.
    static std::mutex m;
    return m;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Dropped here as well as by the filter rule, because logging rules from the environment take
    // precedence over those set in code.
    if (type == QtDebugMsg) return;
    const QByteArray line =
        (format_log_line(type, context.category, message, QDateTime::currentDateTime()) + '\n')
            .toUtf8();
    {
        // The line is complete before the lock is taken; holding it through the write keeps lines
        // from different threads apart.
        std::lock_guard lock(stderr_mutex());
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        // abort() need not flush, so a fatal message has to be out before it.
        std::fflush(stderr);
    }
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& when)
{
    // The message goes in last: arg() fills the lowest marker left, so a "%1" inside the message
    // would otherwise swallow a later value. Milliseconds are padded to three digits, 7 becoming
    // "007".
    return QStringLiteral("%1,%2 [%3] %4: %5")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(when.time().msec(), 3, 10, QLatin1Char('0'))
        .arg(QLatin1String(level_name(type)))
        .arg(QString::fromUtf8(category ? category : "default"))
        .arg(message);
}

void install_log_handler()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qInstallMessageHandler(handler);
}

QString describe_exception(const std::exception& error)
{
    // Through the reference, typeid names the class actually thrown, not std::exception.
    return demangle(typeid(error).name()) + QStringLiteral(": ") + QString::fromUtf8(error.what());
}

QString describe_current_exception()
{
    try {
        // Rethrows the exception being handled to learn its type, so this may only be called
        // inside a catch block; elsewhere it would terminate the program.
        throw;
    } catch (const std::exception& e) {
        return describe_exception(e);
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void log_failure(const QLoggingCategory& category, QtMsgType type, const QString& message,
                 const std::exception& error)
{
    // One message for both lines, so no other thread's output can fall between them.
    const QString text = message + '\n' + describe_exception(error);
    QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    switch (type) {
    case QtWarningMsg: logger.warning().noquote() << text; break;
    case QtInfoMsg: logger.info().noquote() << text; break;
    // Any other type, QtFatalMsg included, is logged as critical, so logging a failure does not
    // abort.
    default: logger.critical().noquote() << text; break;
    }
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/log_capture.h"

#include <QMessageLogContext>

#include <mutex>

namespace tarnfold::testing {

namespace {

// Routes Qt's global message handler into one process-wide list guarded by a mutex, which each
// LogCapture reads, filters or clears. Destruction puts back the handler found at construction, so
// nested captures must end in reverse order.
std::vector<LogLine>& captured()
{
    static std::vector<LogLine> lines;
    return lines;
}

// Worker threads log too.
std::mutex& capture_mutex()
{
    static std::mutex m;
    return m;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(capture_mutex());
    // A null category is stored as an empty string.
    captured().push_back({type, QString::fromUtf8(context.category ? context.category : ""), message});
}

}  // namespace

// Clearing drops lines left by an earlier capture, as the list outlives each instance.
LogCapture::LogCapture() : previous_(qInstallMessageHandler(&handle)) { clear(); }

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard lock(capture_mutex());
    return captured();
}

std::vector<QString> LogCapture::messages(const char* category) const
{
    std::lock_guard lock(capture_mutex());
    std::vector<QString> out;
    for (const LogLine& line : captured()) {
        if (line.category == QLatin1String(category)) out.push_back(line.message);
    }
    return out;
}

void LogCapture::clear()
{
    std::lock_guard lock(capture_mutex());
    captured().clear();
}

}  // namespace tarnfold::testing

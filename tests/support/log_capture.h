// SPDX-License-Identifier: AGPL-3.0-or-later
// Collects the log messages written while an instance is alive.
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace tarnfold::testing {

struct LogLine {
    QtMsgType type;
    QString category;
    QString message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Copies, taken under the lock worker threads log under.
    std::vector<LogLine> lines() const;
    // Messages of one logging category, in order.
    std::vector<QString> messages(const char* category) const;
    void clear();

private:
    QtMessageHandler previous_;
};

}  // namespace tarnfold::testing

// SPDX-License-Identifier: AGPL-3.0-or-later
// One process-wide log format: "YYYY-MM-DD hh:mm:ss,mmm [LEVEL] logger: message".
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace tarnfold {

// The line for one message, without the trailing line break.
QString format_log_line(QtMsgType type, const char* category, const QString& message,
                        const QDateTime& when);

// Installs the handler that writes every message at INFO or above to stderr.
void install_log_handler();

// The failure's type and message, for the lines that follow a logged failure.
QString describe_exception(const std::exception& error);
QString describe_current_exception();

// Logs `message` followed by the failure's type and message on the next line.
void log_failure(const QLoggingCategory& category, QtMsgType type, const QString& message,
                 const std::exception& error);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/logging.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace tarnfold {
namespace {

// Checks the text of log lines, first from the formatter alone with a fixed time, then through the
// installed handler as it arrives on stderr. The handler tests install it first and then log
// inside capture_stderr, which swaps descriptor 2 for a temporary file and hands back what was
// written. This category starts at info level, so its debug messages are dropped.
Q_LOGGING_CATEGORY(lcTest, "tarnfold.transfer.transfer_service", QtInfoMsg)

TEST(LogLine, ExactFormat)
{
    const QDateTime when(QDate(2026, 12, 15), QTime(7, 11, 36, 123));
    const struct {
        QtMsgType type;
        const char* line;
    } cases[] = {
        {QtInfoMsg, "2026-12-15 07:11:36,123 [INFO] tarnfold.transfer.transfer_service: mensaje"},
        {QtWarningMsg, "2026-12-15 07:11:36,123 [WARNING] tarnfold.transfer.transfer_service: mensaje"},
        {QtCriticalMsg, "2026-12-15 07:11:36,123 [ERROR] tarnfold.transfer.transfer_service: mensaje"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_line(c.type, "tarnfold.transfer.transfer_service", QStringLiteral("mensaje"), when)
                      .toStdString(),
                  c.line);
    }
    // One-digit fields and 7 milliseconds show the zero padding: the time must end in 05,007.
    const QDateTime early(QDate(2026, 1, 2), QTime(3, 4, 5, 7));
    EXPECT_EQ(format_log_line(QtInfoMsg, "x", QStringLiteral("m"), early).toStdString(),
              "2026-01-02 03:04:05,007 [INFO] x: m");
}

// Runs `body` with stderr redirected to a file and returns what was written.
template <typename F>
std::string capture_stderr(F&& body)
{
    // A writable array, because mkstemp replaces the X's in place; the same buffer then names the
    // file to read and remove.
    char path[] = "/tmp/pwlogXXXXXX";
    const int fd = mkstemp(path);
    // Text buffered earlier must go to the real stderr, not into the capture.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    body();
    // Flushed while descriptor 2 still points at the file, or buffered output would miss the
    // capture.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

TEST(LogHandler, InfoAndAboveReachStderrDebugDoesNot)
{
    install_log_handler();
    const std::string out = capture_stderr([] {
        qCDebug(lcTest) << "oculto";
        qCInfo(lcTest).noquote() << QStringLiteral("Transferencia v2 %1 lista").arg("A1B2C3D4");
        qCWarning(lcTest).noquote() << "aviso";
    });
    // The multiline option lets ^ and $ match at line breaks, as the warning follows the info line
    // in the same text.
    const QRegularExpression info(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] tarnfold\.transfer\.transfer_service: Transferencia v2 A1B2C3D4 lista$)"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(info.match(QString::fromStdString(out)).hasMatch()) << out;
    EXPECT_NE(out.find("[WARNING] tarnfold.transfer.transfer_service: aviso"), std::string::npos) << out;
    EXPECT_EQ(out.find("oculto"), std::string::npos) << out;
}

TEST(LogHandler, FailureAddsTypeAndMessageOnTheNextLine)
{
    install_log_handler();
    const std::string out = capture_stderr([] {
        log_failure(lcTest(), QtCriticalMsg, QStringLiteral("No se pudo preparar la transferencia"),
                    std::runtime_error("disco lleno"));
    });
    // The exception's type and message must start right after the line break, with no timestamp of
    // their own.
    EXPECT_NE(out.find("[ERROR] tarnfold.transfer.transfer_service: No se pudo preparar la transferencia\n"
                       "std::runtime_error: disco lleno\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace tarnfold

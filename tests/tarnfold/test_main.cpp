// SPDX-License-Identifier: AGPL-3.0-or-later
// Starts the real application with files on its command line.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tarnfold/package.h"

namespace tarnfold {
namespace {

using testing::read_text;
using testing::TempDir;

// Waits until the app's log holds `line`, or it ended, or time ran out.
bool wait_for_log(pid_t app, const TempDir& logs, const std::string& line)
{
    // The steady clock does not jump when the system time is set, so a silent app costs at most
    // about a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole log is read again on each pass, so the line is found even if an earlier pass
        // saw just half of it. Signal 0 below delivers nothing; it only asks whether the process
        // can be signalled.
        if (read_text(logs.path() / "stderr").find(line) != std::string::npos) return true;
        if (::kill(app, 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Main, FilesOnTheCommandLineAreListedAndQtKeepsItsOwnOptions)
{
    // HOME points at a fresh folder, so settings of the person running the test play no part.
    TempDir home, logs, tmp, folder;
    folder.write("a.txt", "alpha");
    // Only b.txt goes on the command line, yet the log must count 2 files: a.txt has to be picked
    // up from the same folder.
    const auto b = folder.write("b.txt", "beta");
    // Qt's "-platform" comes first and must not be taken for a file.
    const pid_t app = testing::spawn_tool(POLLENWICK_APP_PATH, {"-platform", "offscreen", b.string()}, tmp.path(),
                                          logs.path(), {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=xcb"});
    // The environment names xcb and the option names offscreen, so without a display this line is
    // reached only if Qt received its option.
    EXPECT_TRUE(wait_for_log(app, logs, "Encontrados 2 archivos en " + folder.path().string()))
        << read_text(logs.path() / "stderr");
    ::kill(app, SIGTERM);
    // Reaps the process; the exit status is left unchecked because SIGTERM ended it.
    testing::wait_tool(app, logs.path());
}

TEST(Main, HelpVersionAndUnknownOptions)
{
    TempDir home, logs, tmp;
    // Each call waits for its process to end before the next starts, which lets the runs share one
    // log folder.
    const auto run = [&](const std::vector<std::string>& args) {
        return testing::wait_tool(testing::spawn_tool(POLLENWICK_APP_PATH, args, tmp.path(), logs.path(),
                                                      {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen"}),
                                  logs.path());
    };
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(help.out.rfind("Usage: pollenwick ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);

    // The option pair in front must be passed over for --version to be seen.
    const auto version = run({"-platform", "offscreen", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, version_text("pollenwick"));

    const auto unknown = run({"--frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    // The error and the usage line are searched as one string, so nothing may come between them.
    EXPECT_NE(unknown.err.find("pollenwick: unknown option '--frobnicate'\nUsage: pollenwick "), std::string::npos)
        << unknown.err;
}

// Without a display the program ends as its manual says: status 1 and one
// line saying why, not Qt's abort and its advice to reinstall.
TEST(Main, NoDisplayEndsWithOneLineAndStatusOne)
{
    TempDir home, logs, tmp;
    const auto run = testing::wait_tool(
        testing::spawn_tool(POLLENWICK_APP_PATH, {}, tmp.path(), logs.path(),
                            {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="}),
        logs.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("pollenwick: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("einstall"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarnfold

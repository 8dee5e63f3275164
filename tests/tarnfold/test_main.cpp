// Starts the real application with files on its command line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;

// Waits until the app's log holds `line`, or it ended, or time ran out.
bool wait_for_log(const ChildProcess& app, const std::string& line)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (app.err_so_far().find(line) != std::string::npos) return true;
        if (::kill(app.pid(), 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Main, FilesOnTheCommandLineAreListedAndQtKeepsItsOwnOptions)
{
    TempDir home, logs, folder;
    folder.write("a.txt", "alpha");
    const fs::path b = folder.write("b.txt", "beta");
    // Qt's "-platform" comes first and must not be taken for a file.
    ChildProcess app({POLLENWICK_APP_PATH, "-platform", "offscreen", b.string()},
                     {"HOME=" + home.path().string(), "QT_QPA_PLATFORM=xcb"}, logs.path());
    EXPECT_TRUE(wait_for_log(app, "Encontrados 2 archivos en " + folder.path().string())) << app.err_so_far();
    app.signal(SIGTERM);
    app.wait();
}

}  // namespace
}  // namespace tarnfold

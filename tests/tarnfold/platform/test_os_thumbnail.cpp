// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/platform/os_thumbnail.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <csignal>
#include <fstream>

#include "support/gui_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tarnfold/platform/os_thumbnail_platform.h"

namespace tarnfold {
namespace {

// Checks how a thumbnail borrowed from the operating system is filtered, converted and fetched.
// The Quick Look tests replace the real tool with a shell script whose path is passed in, so the
// arguments, the output folder, the exit code and the time limit are all under the test's control.
// They also count the tarnfold-ql- folders before and after a run, because a run has to remove its
// folder on success, failure and timeout alike.
const auto* const gui_environment = testing::install_gui_app();

using testing::TempDir;

// The longer side decides: 160x90 passes although it is only 90 high, while 159x159 fails with far
// more pixels. A picture that is turned down comes back as a null image, and so does a null input.
TEST(OsThumbnail, OnlyPicturesOfAtLeast160PixelsAreUsable)
{
    const struct {
        QSize size;
        bool usable;
    } cases[] = {{{150, 100}, false}, {{159, 159}, false}, {{160, 90}, true}, {{90, 160}, true}, {{1600, 1200}, true}};
    for (const auto& c : cases) {
        QImage image(c.size, QImage::Format_RGB888);
        image.fill(Qt::gray);
        EXPECT_EQ(detail::usable(image).isNull(), !c.usable) << c.size.width() << "x" << c.size.height();
    }
    EXPECT_TRUE(detail::usable(QImage()).isNull());
}

TEST(OsThumbnail, BitmapBytesBecomeRgb)
{
    // Two BGRA pixels in one row. The fourth byte is dropped without being applied, so the second
    // pixel keeps its colour, 30, 20, 10, even with an alpha of 0.
    const std::uint8_t bgra[] = {1, 2, 3, 255, 10, 20, 30, 0};
    const detail::RgbPixels rgb = detail::bgra_to_rgb(bgra, 2, 1);
    EXPECT_EQ(rgb.width, 2);
    EXPECT_EQ(rgb.height, 1);
    EXPECT_EQ(rgb.rgb, (std::vector<std::uint8_t>{3, 2, 1, 30, 20, 10}));
}

#if !defined(_WIN32) && !defined(__APPLE__)
TEST(OsThumbnail, NothingOnOtherSystems)
{
    // Both a file and a folder give a null image without a log line: having no thumbnail source is
    // a normal answer here, not a failure to report.
    TempDir dir;
    testing::LogCapture logs;
    EXPECT_TRUE(render_os_thumbnail(dir.write("a.docx", "x")).isNull());
    EXPECT_TRUE(render_os_thumbnail(dir.path()).isNull());
    EXPECT_TRUE(logs.lines().empty());
}
#endif

// Quick Look's way, played by a shell script standing in for qlmanage.
class QuickLookTest : public ::testing::Test {
protected:
    // A stand-in tool running `body` with the arguments in "$@".
    std::string tool(const std::string& body)
    {
        // Every call uses the same file name, so a script has to be run before the next one is
        // made.
        const auto path = dir_.write("tool.sh", "#!/bin/sh\n" + body + "\n");
        // The script is started as a program by its path, which needs the execute permission.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    // A PNG of the given size in the test's folder; returns its path.
    std::string png_of(int width, int height) const
    {
        // One flat colour lets a test check the decoded picture by a single pixel. The size goes
        // into the file name so that two sources can lie side by side.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        const auto path = dir_.path() / ("source" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        image.save(QString::fromStdString(path.string()));
        return path.string();
    }

    // Counted in the shared temporary folder, so tests compare with an earlier count instead of
    // expecting zero.
    int leftover_folders() const { return testing::count_temp_entries("tarnfold-ql-"); }

    // Must be declared before file_: members are initialised in declaration order, and file_ is
    // written into this folder.
    TempDir dir_;
    std::filesystem::path file_ = dir_.write("Report.docx", "content");
};

TEST_F(QuickLookTest, RunsTheToolWithItsArgumentsAndTakesTheLargestOutput)
{
    const std::string small = png_of(200, 100), large = png_of(400, 300);
    const auto args = dir_.path() / "args.txt";
    // -t -s SIZE -o DIR PATH; $5 is the output folder.
    const std::string script = "printf '%s\\n' \"$@\" > '" + args.string() + "'\ncp '" + small + "' \"$5/a.png\"\ncp '" +
                               large + "' \"$5/b.png\"\necho junk > \"$5/nodot\"";
    const int before = leftover_folders();
    // The largest output is 400x300, well under the 1600 asked for, and it is returned at its own
    // size, not enlarged.
    const QImage image = detail::quicklook_thumbnail(file_, 1600, tool(script));
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(10, 200, 30));
    EXPECT_EQ(leftover_folders(), before);

    std::ifstream in(args);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "-t");
    EXPECT_EQ(lines[1], "-s");
    EXPECT_EQ(lines[2], "1600");
    EXPECT_EQ(lines[3], "-o");
    // The leftover counts look for this prefix. If the folder were named differently they would
    // compare nothing with nothing and still pass, so the name is pinned here.
    EXPECT_NE(std::filesystem::path(lines[4]).filename().string().find("tarnfold-ql-"), std::string::npos);
    EXPECT_EQ(lines[5], file_.string());
}

TEST_F(QuickLookTest, FailuresGiveNothingAndLeaveNoFolder)
{
    // At 300x200 the picture is usable in itself, so the cases that copy it can fail only through
    // the exit code or the file name.
    const std::string picture = png_of(300, 200);
    const struct {
        const char* label;
        std::string body;
    } cases[] = {
        {"non-zero exit", "cp '" + picture + "' \"$5/a.png\"\nexit 3"},
        {"no output", "exit 0"},
        {"only names without a dot", "cp '" + picture + "' \"$5/thumbnail\""},
        {"undecodable output", "echo garbage > \"$5/a.png\""},
    };
    const int before = leftover_folders();
    for (const auto& c : cases) EXPECT_TRUE(detail::quicklook_thumbnail(file_, 1600, tool(c.body)).isNull()) << c.label;
    // A tool that cannot be started at all ends like one that fails: a null image, no exception.
    EXPECT_TRUE(detail::quicklook_thumbnail(file_, 1600, (dir_.path() / "no-such-tool").string()).isNull());
    EXPECT_EQ(leftover_folders(), before);
}

TEST_F(QuickLookTest, ToolThatOutrunsItsLimitIsKilled)
{
    // Left alone the tool would sleep 30 s and then leave a marker behind.
    const auto pid_file = dir_.path() / "pid", marker = dir_.path() / "finished";
    // The shell writes its own process number first, before the sleep, so that it is on disk when
    // the limit strikes.
    const std::string script =
        "echo $$ > '" + pid_file.string() + "'\nsleep 30\necho done > '" + marker.string() + "'";
    const int before = leftover_folders();
    EXPECT_TRUE(detail::quicklook_thumbnail(file_, 1600, tool(script), std::chrono::milliseconds(300)).isNull());
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(leftover_folders(), before);

    std::ifstream in(pid_file);
    // Stays 0 if the file is missing or empty. The check below then stops the test, since kill
    // with 0 would address the test's own process group and succeed.
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // has waited for still exists, so this covers the waiting too.
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped: no such process any more
}

}  // namespace
}  // namespace tarnfold

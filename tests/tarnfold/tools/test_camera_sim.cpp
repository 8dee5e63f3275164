// SPDX-License-Identifier: AGPL-3.0-or-later
// The camera simulation's video filmer, run as the browser tests run it: a
// small video in, a YUV4MPEG2 file out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/video_probe.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::ffv1_available;
using testing::read_bytes;
using testing::TempDir;

#ifdef POLLENWICK_CAMERA_SIM_PATH

constexpr int SCREEN_FPS = 12;
constexpr int SCREEN_FRAMES = 6;

// A light screen with a dark square that moves each frame: frames differ,
// and what the camera shows is brighter in the middle than at the edges.
fs::path write_screen_video(const fs::path& folder)
{
    const fs::path path = folder / "screen.mkv";
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), SCREEN_FPS,
                           cv::Size(480, 270), true);
    for (int i = 0; i < SCREEN_FRAMES; ++i) {
        cv::Mat frame(270, 480, CV_8UC3, cv::Scalar(235, 235, 235));
        cv::rectangle(frame, cv::Rect(40 + 60 * i, 100, 60, 60), cv::Scalar(10, 10, 10), cv::FILLED);
        writer.write(frame);
    }
    return path;
}

struct Y4m {
    std::string header;
    std::vector<Bytes> frames;  // each Y, then U and V
};

// Splits a file into its header and frames; empty header when malformed.
Y4m parse_y4m(const Bytes& bytes, std::size_t frame_size)
{
    Y4m out;
    const auto end = std::find(bytes.begin(), bytes.end(), '\n');
    if (end == bytes.end()) return out;
    std::size_t at = static_cast<std::size_t>(end - bytes.begin()) + 1;
    const std::string marker = "FRAME\n";
    while (at < bytes.size()) {
        if (bytes.size() - at < marker.size() + frame_size ||
            !std::equal(marker.begin(), marker.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
            return out;
        }
        at += marker.size();
        out.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + frame_size));
        at += frame_size;
    }
    out.header.assign(bytes.begin(), end);
    return out;
}

class FilmVideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ffv1_available(work_.path())) GTEST_SKIP() << "OpenCV offers no FFV1 writer here";
        screen_ = write_screen_video(work_.path());
    }

    testing::ToolOutcome film(const std::vector<std::string>& args)
    {
        return testing::wait_tool(testing::spawn_tool(POLLENWICK_CAMERA_SIM_PATH, args, tmp_.path(), logs_.path()),
                                  logs_.path(), std::chrono::seconds(120));
    }

    TempDir work_;
    TempDir tmp_;
    TempDir logs_;
    fs::path screen_;
};

TEST_F(FilmVideoTest, WritesEveryFrameTheCameraTakesAtItsRate)
{
    constexpr int width = 320;
    constexpr int height = 180;
    constexpr std::size_t luma = static_cast<std::size_t>(width) * height;
    struct Case {
        std::vector<std::string> rate;  // --fps, if any
        std::string header_rate;
        std::size_t frames;
    };
    // The half-second video: at its own rate, twice as fast (each frame
    // taken twice), half as fast (every other one).
    const Case cases[] = {{{}, "F12:1", 6}, {{"--fps", "24"}, "F24:1", 12}, {{"--fps", "6"}, "F6:1", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header_rate);
        const fs::path out = work_.path() / ("out-" + c.header_rate + ".y4m");
        std::vector<std::string> args{"--film-video", screen_.string(), "--out", out.string(),
                                      "--capture", std::to_string(width), "--seed", "3", "--threads", "2"};
        args.insert(args.end(), c.rate.begin(), c.rate.end());
        const testing::ToolOutcome run = film(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Y4m video = parse_y4m(read_bytes(out), luma * 3 / 2);
        EXPECT_EQ(video.header, "YUV4MPEG2 W320 H180 " + c.header_rate + " Ip A1:1 C420jpeg");
        ASSERT_EQ(video.frames.size(), c.frames);
        // The square moves across the screen: each frame films its own picture.
        EXPECT_NE(video.frames.front(), video.frames.back());
        for (const Bytes& frame : video.frames) {
            EXPECT_TRUE(std::all_of(frame.begin() + luma, frame.end(), [](std::uint8_t v) { return v == 128; }));
            // The lit screen in the middle, the dark room in a corner.
            const cv::Mat y(height, width, CV_8U, const_cast<std::uint8_t*>(frame.data()));
            EXPECT_GT(cv::mean(y(cv::Rect(100, 40, 40, 30)))[0], cv::mean(y(cv::Rect(0, 0, 8, 8)))[0] + 80);
        }
    }
}

TEST_F(FilmVideoTest, TheSameSeedFilmsTheSameFramesWithFreshNoiseEach)
{
    const auto film_with = [&](const std::string& seed, const std::string& name) {
        const fs::path out = work_.path() / name;
        const testing::ToolOutcome run = film({"--film-video", screen_.string(), "--out", out.string(), "--capture",
                                               "320", "--seed", seed, "--fps", "24"});
        EXPECT_EQ(run.status, 0) << run.err;
        return read_bytes(out);
    };
    const Bytes first = film_with("5", "a.y4m");
    EXPECT_EQ(film_with("5", "b.y4m"), first);
    EXPECT_NE(film_with("6", "c.y4m"), first);
    // Frames 0 and 1 both show the video's first frame, through other noise.
    const Y4m video = parse_y4m(first, 320 * 180 * 3 / 2);
    ASSERT_GE(video.frames.size(), 2U);
    EXPECT_NE(video.frames[0], video.frames[1]);
}

TEST_F(FilmVideoTest, RefusesBadArgumentsAndUnreadableVideos)
{
    const std::string out = (work_.path() / "out.y4m").string();
    const std::string in = screen_.string();
    const std::vector<std::vector<std::string>> bad{
        {"--film-video", in},                                      // no --out
        {"--out", out},                                            // no video
        {"--film-video", in, "--out", out, "--capture", "1000"},   // not a multiple of 32
        {"--film-video", in, "--out", out, "--fps", "0"},
    };
    for (const auto& args : bad) {
        const testing::ToolOutcome run = film(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_NE(run.err.find("--film-video IN --out OUT.y4m"), std::string::npos);
    }
    const fs::path junk = work_.write("junk.mkv", std::string("not a video"));
    const testing::ToolOutcome run = film({"--film-video", junk.string(), "--out", out, "--capture", "320"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(out));
}

#else

TEST(FilmVideoTest, NeedsTheBenchmarks)
{
    GTEST_SKIP() << "built without the benchmarks (POLLENWICK_BUILD_BENCH)";
}

#endif

}  // namespace
}  // namespace tarnfold

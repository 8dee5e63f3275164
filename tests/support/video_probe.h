// SPDX-License-Identifier: AGPL-3.0-or-later
// Whether this OpenCV build writes lossless FFV1 video; for the tests of the
// tools, which link OpenCV themselves.
#pragma once

#include <filesystem>

#include <opencv2/videoio.hpp>

namespace tarnfold::testing {

inline bool ffv1_available(const std::filesystem::path& folder)
{
    cv::VideoWriter probe;
    const bool open = probe.open((folder / "probe.mkv").string(), cv::CAP_FFMPEG,
                                 cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 48, cv::Size(64, 64), true);
    probe.release();
    std::filesystem::remove(folder / "probe.mkv");
    return open;
}

}  // namespace tarnfold::testing

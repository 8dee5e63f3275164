// SPDX-License-Identifier: AGPL-3.0-or-later
// A video filmed by a phone held still before the screen that plays it, as
// a YUV4MPEG2 file (Chromium's fake camera plays one).
#pragma once

#include <filesystem>
#include <optional>

namespace pollenwick_camera_sim {

struct FilmVideoOptions {
    std::filesystem::path in;
    std::filesystem::path out;
    int capture_width = 1920;   // 16:9, a multiple of 32
    unsigned seed = 1;
    std::optional<double> fps;  // the camera's rate, else the video's
    int threads = 1;
};

// Films every frame the camera would take of the video at its rate with one
// shot drawn from the seed; fresh noise per frame and a slow sway of the
// hand. Returns the frames written; throws std::runtime_error when the video
// cannot be read or the file written.
long film_video(const FilmVideoOptions& options);

}  // namespace pollenwick_camera_sim

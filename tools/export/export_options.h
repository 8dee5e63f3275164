// SPDX-License-Identifier: AGPL-3.0-or-later
// Command line of pollenwick-export.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "tarnfold/constants.h"

namespace pollenwick_export {

using pollenwick_tools::UsageError;

// Holds the settings of an export with their defaults and upper limits. parse_options starts from
// a default ExportOptions and overwrites what the command line names, so an option left out keeps
// the value given here.
inline constexpr int DEFAULT_WIDTH = 1920;
inline constexpr int DEFAULT_HEIGHT = 1080;
inline constexpr int MAX_SIDE = 8192;
inline constexpr int DEFAULT_VIDEO_FPS = 48;
inline constexpr int MAX_VIDEO_FPS = 240;

struct ExportOptions {
    int codes = tarnfold::DEFAULT_QR_COUNT;
    int fps = tarnfold::DEFAULT_FPS;
    int width = DEFAULT_WIDTH;
    int height = DEFAULT_HEIGHT;
    int video_fps = DEFAULT_VIDEO_FPS;
    // After a parse without help or version, either this or video is set, never both, and files is
    // not empty.
    std::optional<std::filesystem::path> out_dir;
    std::optional<std::filesystem::path> video;
    std::vector<std::filesystem::path> files;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Throws UsageError. With --help or --version the other rules are not checked.
ExportOptions parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace pollenwick_export

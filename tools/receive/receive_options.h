// SPDX-License-Identifier: AGPL-3.0-or-later
// Command line of pollenwick-receive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"

namespace pollenwick_receive {

using pollenwick_tools::UsageError;

inline constexpr int MAX_THREADS = 64;

struct ReceiveOptions {
    std::optional<int> camera;
    std::optional<std::filesystem::path> video;
    std::vector<std::filesystem::path> pictures;  // files and folders
    std::filesystem::path out_dir = ".";
    int threads = 0;  // 0: one per core
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Throws UsageError. With --help or --version the other rules are not checked.
ReceiveOptions parse_options(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace pollenwick_receive

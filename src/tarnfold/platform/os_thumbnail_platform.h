// SPDX-License-Identifier: AGPL-3.0-or-later
// The Windows Shell thumbnail, kept free of Qt so that the Windows code can
// be compiled on its own with MinGW.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarnfold::detail {

// Pixels in rows from the top, three bytes (red, green, blue) each.
struct RgbPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Rows from the top with blue, green, red and alpha bytes, to RGB (alpha dropped).
RgbPixels bgra_to_rgb(const std::uint8_t* bgra, int width, int height);

#ifdef _WIN32
// The Shell's thumbnail only (never the file type's icon), or nothing.
// Throws std::runtime_error for failures worth logging (GetImage failing,
// typically for a file type without a thumbnail handler).
std::optional<RgbPixels> windows_shell_thumbnail(const std::filesystem::path& path, int size);
#endif

}  // namespace tarnfold::detail

// Display name, version, and the lookup of optional data files beside the program.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarnfold {

inline constexpr const char* APP_NAME = "Pollenwick";  // never translated
inline constexpr const char* APP_VERSION = TARNFOLD_VERSION;
inline constexpr const char* INTRO_VIDEO_NAME = "video.mp4";

// Where assets are searched: the package folder (its assets/ folder and its
// parent) and, for an installed copy, the install roots in order.
struct AssetLocations {
    std::filesystem::path package_dir;
    std::vector<std::filesystem::path> install_roots;
};

// The real locations of this process.
AssetLocations default_asset_locations();

// The places looked at for `name`, absolute with links resolved, in order,
// each at most once.
std::vector<std::filesystem::path> asset_candidates(std::string_view name,
                                                    const AssetLocations& locations);

// The first candidate that is an existing regular file, or empty.
std::filesystem::path asset_path(std::string_view name, const AssetLocations& locations);
std::filesystem::path asset_path(std::string_view name);

std::filesystem::path intro_video_path();

}  // namespace tarnfold

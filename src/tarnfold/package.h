// SPDX-License-Identifier: AGPL-3.0-or-later
// Display name, version, licence, and the lookup of optional data files beside the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfold {

inline constexpr const char* APP_NAME = "Pollenwick";  // never translated
inline constexpr const char* APP_VERSION = TARNFOLD_VERSION;
inline constexpr const char* INTRO_VIDEO_NAME = "video.mp4";
inline constexpr const char* LICENCE_ID = "AGPL-3.0-or-later";  // SPDX identifier
inline constexpr const char* LICENCE_FILE_NAME = "COPYING";
inline constexpr const char* NOTICES_FILE_NAME = "THIRD-PARTY-NOTICES";

// Where the source code of this version is published, as set when building.
const char* source_url();

// What --version prints for `program`: its name and version, the licence,
// and where the source of this version is; one line each.
std::string version_text(std::string_view program);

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

// The licence text or the third-party notices (LICENCE_FILE_NAME,
// NOTICES_FILE_NAME): beside the data folder of an installed copy, else at
// the top of the source tree. Empty when the file is not there.
std::filesystem::path legal_file_path(std::string_view name, const AssetLocations& locations);
std::filesystem::path legal_file_path(std::string_view name);

}  // namespace tarnfold

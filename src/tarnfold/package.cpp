// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/package.h"

#include <algorithm>
#include <system_error>

#include "tarnfold/utils/paths.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Finds the data files that come with the program and gives the texts that identify it. Asset
// lookup builds an ordered list of places from the package folder and the install roots, drops
// repeats and takes the first that is a regular file, while legal files are looked up in a single
// place. Both take the locations as an argument, with a shorter overload that fills in the real
// ones, and both answer with an empty path when nothing is found.
fs::path resolve(const fs::path& path)
{
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // Links are resolved for the part of the path that exists and the rest is kept, so a missing
    // candidate still gets a form that can be compared.
    auto resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

}  // namespace

AssetLocations default_asset_locations()
{
    return {package_dir(), install_roots()};
}

std::vector<fs::path> asset_candidates(std::string_view name, const AssetLocations& locations)
{
    const fs::path file = utf8_to_path(name);
    std::vector<fs::path> raw{locations.package_dir / "assets" / file,
                              locations.package_dir.parent_path() / file};
    for (const auto& root : locations.install_roots) {
        raw.push_back(root / "tarnfold" / "assets" / file);
        raw.push_back(root / "assets" / file);
        raw.push_back(root / file);
    }

    std::vector<fs::path> candidates;
    for (const auto& path : raw) {
        auto resolved = resolve(path);
        // Keeping the first occurrence preserves the search order; two roots that lead to one
        // folder through a link give one entry.
        if (std::find(candidates.begin(), candidates.end(), resolved) == candidates.end()) {
            candidates.push_back(std::move(resolved));
        }
    }
    return candidates;
}

fs::path asset_path(std::string_view name, const AssetLocations& locations)
{
    for (const auto& candidate : asset_candidates(name, locations)) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

fs::path asset_path(std::string_view name)
{
    return asset_path(name, default_asset_locations());
}

fs::path intro_video_path()
{
    return asset_path(INTRO_VIDEO_NAME);
}

const char* source_url()
{
    return TARNFOLD_SOURCE_URL;
}

std::string version_text(std::string_view program)
{
    std::string text(program);
    text += ' ';
    text += APP_VERSION;
    text += "\nLicence: ";
    text += LICENCE_ID;
    text += " (free software, with no warranty)\nSource: ";
    text += source_url();
    text += '\n';
    return text;
}

fs::path legal_file_path(std::string_view name, const AssetLocations& locations)
{
    // Installed, the package folder is <prefix>/share/pollenwick/tarnfold;
    // in a build, it is src/tarnfold of the source tree.
    const fs::path dir = locations.install_roots.empty() ? locations.package_dir.parent_path().parent_path()
                                                         : locations.package_dir.parent_path();
    // With install roots, a package folder of /usr/share/pollenwick/tarnfold gives
    // /usr/share/pollenwick/COPYING; without any, /work/src/tarnfold gives /work/COPYING.
    const fs::path path = resolve(dir / utf8_to_path(name));
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? path : fs::path();
}

fs::path legal_file_path(std::string_view name)
{
    return legal_file_path(name, default_asset_locations());
}

}  // namespace tarnfold

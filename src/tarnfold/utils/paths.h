// SPDX-License-Identifier: AGPL-3.0-or-later
// Where the package's data files (locales/, assets/) live.
#pragma once

#include <filesystem>
#include <vector>

namespace tarnfold {

// The folder of the running executable, or empty when it cannot be told.
std::filesystem::path executable_dir();

// The source folder src/tarnfold in a build tree, <prefix>/share/pollenwick/tarnfold
// when installed.
std::filesystem::path package_dir();

// Extra folders searched for assets by an installed copy: the executable's
// folder, then its first three ancestors (that folder again, its parent and
// its grandparent). Empty in a build tree.
std::vector<std::filesystem::path> install_roots();

// The same two for an executable in `exe_dir`.
std::filesystem::path package_dir(const std::filesystem::path& exe_dir);
std::vector<std::filesystem::path> install_roots(const std::filesystem::path& exe_dir);

}  // namespace tarnfold

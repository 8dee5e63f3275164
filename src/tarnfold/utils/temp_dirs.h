// Private temporary folders and their best-effort removal.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarnfold {

// Creates a fresh folder in the system temporary directory whose name is
// `prefix` followed by a random part, readable and writable by the current
// user only. Throws std::filesystem::filesystem_error when it cannot.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// The same inside `base`, for files that must be renamed into place there
// (a rename does not cross file systems).
std::filesystem::path make_private_dir(const std::filesystem::path& base, std::string_view prefix);

// Deletes `folder` with everything inside, carrying on past every error.
// Symbolic links are removed, never followed.
void remove_tree_quietly(const std::filesystem::path& folder) noexcept;

}  // namespace tarnfold

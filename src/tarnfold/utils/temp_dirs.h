// Private temporary folders and their best-effort removal.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

namespace tarnfold {

// Creates a fresh folder in the system temporary directory whose name is
// `prefix` followed by a random part, readable and writable by the current
// user only. Throws std::filesystem::filesystem_error when it cannot.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// Deletes `folder` with everything inside, carrying on past every error.
// Symbolic links are removed, never followed.
void remove_tree_quietly(const std::filesystem::path& folder) noexcept;

// A fresh private temporary folder that is deleted with its owner, unless
// release() handed it on first: whatever fails between creating the folder
// and handing it to its user leaves nothing behind.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix) : path_(make_private_temp_dir(prefix)) {}
    ~TempFolder() { if (!path_.empty()) remove_tree_quietly(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The caller now owns the folder.
    std::filesystem::path release() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

}  // namespace tarnfold

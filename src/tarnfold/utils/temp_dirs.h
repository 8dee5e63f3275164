// SPDX-License-Identifier: AGPL-3.0-or-later
// Private temporary folders and their best-effort removal.
//
// Every folder made here holds a lock file, locked for as long as this
// process owns the folder, so that a later start can tell the folders of a
// crashed or killed run (lock free) from those of a running one (lock held).
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

namespace tarnfold {

// The lock file inside every folder made by make_private_temp_dir.
inline constexpr std::string_view TEMP_LOCK_NAME = ".tarnfold.lock";

// Creates a fresh folder in the system temporary directory whose name is
// `prefix` followed by a random part, readable and writable by the current
// user only, and holding its locked TEMP_LOCK_NAME. Throws
// std::filesystem::filesystem_error when it cannot.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// The same inside `base`, for files that must be renamed into place there
// (a rename does not cross file systems), with its locked TEMP_LOCK_NAME too,
// so that remove_abandoned_dirs can tell a killed run's folder from a live one.
std::filesystem::path make_private_dir(const std::filesystem::path& base, std::string_view prefix);

// Deletes `folder` with everything inside, carrying on past every error.
// Symbolic links are removed, never followed. A folder made by
// make_private_temp_dir keeps its lock until everything else in it is gone.
void remove_tree_quietly(const std::filesystem::path& folder) noexcept;

// Renames `from` to `to`; a folder made by make_private_temp_dir keeps its
// lock under the new name. False, with nothing changed, when it cannot.
bool rename_temp_dir(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

// Whether `name` is one this program gives its temporary folders: one of
// its prefixes and the random part make_private_temp_dir adds, perhaps with
// the mark of a folder being deleted. A user's "tarnfold-notes" is not.
bool is_our_temp_folder_name(std::string_view name);

// Removes, from the system temporary directory, the folders this program
// made (is_our_temp_folder_name, owned by this user, never through a link)
// that runs now gone left behind: those whose lock is free, and those without
// a lock file (as older versions made them) that are more than a minute old.
// Folders whose lock is held, this process's included, stay. Never throws;
// errors leave folders in place.
void remove_abandoned_temp_dirs();

// The same sweep in `base` for the folders make_private_dir named with
// `prefix`: exactly that prefix and the random part, nothing else.
void remove_abandoned_dirs(const std::filesystem::path& base, std::string_view prefix);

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

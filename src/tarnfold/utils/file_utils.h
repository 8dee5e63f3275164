// SPDX-License-Identifier: AGPL-3.0-or-later
// Folder listing, the readable-file check and the display forms of sizes and dates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnfold/models/file_item.h"

namespace tarnfold {

// A folder or file cannot be listed, found or read; the message is shown to the user.
class FileAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<FileEntry> list_folder_files(const std::filesystem::path& folder);
void validate_readable_file(const std::filesystem::path& path);

std::string format_size(std::int64_t size_bytes);
std::string format_modified(double timestamp);

// Lower-cased suffix of a file name, dot included, or empty.
std::string file_extension(const std::filesystem::path& path);
FileKind classify_extension(const std::string& extension);
std::string type_label_for(const std::string& extension);

}  // namespace tarnfold

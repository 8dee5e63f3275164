// SPDX-License-Identifier: AGPL-3.0-or-later
// Folder listing, the readable-file check and the display forms of sizes and dates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What changes when a file is written to: its size and modification time.
// Taken before and after a file is read once, it tells whether what was
// read is one version of the file, without reading it again.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Nothing when the file cannot be examined.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) noexcept;

std::string format_size(std::int64_t size_bytes);
std::string format_modified(double timestamp);

// Lower-cased suffix of a file name, dot included, or empty.
std::string file_extension(const std::filesystem::path& path);
FileKind classify_extension(const std::string& extension);
std::string type_label_for(const std::string& extension);

}  // namespace tarnfold

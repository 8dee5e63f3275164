// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/models/file_item.h"

#include <chrono>
#include <system_error>

#include "tarnfold/utils/file_utils.h"

namespace tarnfold {

namespace {

// Seconds since the epoch of the file's modification time; 0.0 when it cannot be read.
double modification_time(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return 0.0;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace

FileItem FileItem::from_entry(const FileEntry& entry)
{
    FileItem item;
    item.path = entry.path;
    item.name = entry.name;
    item.size = entry.size;
    item.modified_at = modification_time(entry.path);
    item.extension = file_extension(entry.path);
    item.kind = classify_extension(item.extension);
    item.type_label = type_label_for(item.extension);
    return item;
}

}  // namespace tarnfold

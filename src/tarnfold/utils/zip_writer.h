// SPDX-License-Identifier: AGPL-3.0-or-later
// Writing ZIP archives of files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnfold {

// One file to store: where to read it and the name it gets in the archive.
struct ZipInput {
    std::filesystem::path source;
    std::string name;  // UTF-8
};

// Writes a new archive at `archive` (which must not exist yet) holding
// `entries` in order, each Deflate-compressed at zlib's default level (6) and
// streamed from disk, with the file's modification time and permission bits.
// Throws std::runtime_error (or std::filesystem::filesystem_error for a
// source that cannot be examined) describing the failure; a partly written
// archive may stay behind.
//
// `on_read` is told, as the entries are read, how many of their bytes have
// been read and how many they hold in all. It may throw to stop the writing:
// its exception then leaves write_zip unchanged.
//
// Returns, for each entry, the SHA-256 of its bytes as they were read into
// the archive (64 upper-case hex digits), so nobody reads the file again to
// announce it; empty in the unlikely case libzip skipped part of a file.
using ZipReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
std::vector<std::string> write_zip(const std::filesystem::path& archive, const std::vector<ZipInput>& entries,
               const ZipReadProgress& on_read = {});

}  // namespace tarnfold

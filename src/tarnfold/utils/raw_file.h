// SPDX-License-Identifier: AGPL-3.0-or-later
// The few files read and written without Qt (language catalogs, settings),
// by file descriptor on both systems: Windows names files in UTF-16 and
// keeps handles out of child processes with _O_NOINHERIT where POSIX uses
// O_CLOEXEC. Each call answers as the system call does: -1 and errno.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tarnfold::raw_file {

// For reading. With `no_wait`, a FIFO without a writer is opened at once
// instead of blocking (POSIX; Windows has no such files).
int open_read(const std::filesystem::path& path, bool no_wait = false);
// For writing a new file; fails with EEXIST when the name is taken.
int create_new(const std::filesystem::path& path);
long read_some(int fd, char* buffer, std::size_t size);
long write_some(int fd, const char* data, std::size_t size);
int flush_to_disk(int fd);
int close(int fd);
// Whether the user this process runs as owns `path` itself (a link is not
// followed). Always true on Windows, which has no such owner to compare.
bool owned_by_user(const std::filesystem::path& path);

}  // namespace tarnfold::raw_file

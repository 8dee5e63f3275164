// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tarnfold::raw_file {

#ifdef _WIN32
// Puts the system's descriptor calls under one set of names, with separate bodies for Windows and
// POSIX. Nothing is retried or remembered here: callers must handle short reads and writes, repeat
// calls interrupted by a signal, and close each descriptor they open.
int open_read(const std::filesystem::path& path, bool)
{
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int create_new(const std::filesystem::path& path)
{
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

long read_some(int fd, char* buffer, std::size_t size) { return ::_read(fd, buffer, static_cast<unsigned>(size)); }
long write_some(int fd, const char* data, std::size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
int flush_to_disk(int fd) { return ::_commit(fd); }
int close(int fd) { return ::_close(fd); }
bool owned_by_user(const std::filesystem::path&) { return true; }
#else
int open_read(const std::filesystem::path& path, bool no_wait)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_wait ? O_NONBLOCK : 0));
}

int create_new(const std::filesystem::path& path)
{
    // O_EXCL makes the check for an existing name and the creation one atomic step, and a symbolic
    // link counts as existing. The umask narrows 0666.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

long read_some(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int flush_to_disk(int fd) { return ::fsync(fd); }
int close(int fd) { return ::close(fd); }

bool owned_by_user(const std::filesystem::path& path)
{
    struct stat info {};
    // A path that cannot be examined counts as not owned.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}
#endif

}  // namespace tarnfold::raw_file

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/temp_dirs.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "tarnfold/utils/text.h"

#ifdef _WIN32
#include <windows.h>

#include <QRandomGenerator>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lc, "tarnfold.utils.temp_dirs", QtInfoMsg)

// Folders of a run that is gone but that never got their lock file are left
// alone this long: a running instance may be between making and locking one.
constexpr auto LOCKLESS_GRACE = std::chrono::minutes(1);

#ifdef _WIN32
using LockHandle = HANDLE;
const LockHandle NO_LOCK = INVALID_HANDLE_VALUE;
void close_lock(LockHandle lock) { CloseHandle(lock); }
#else
using LockHandle = int;
constexpr LockHandle NO_LOCK = -1;
void close_lock(LockHandle lock) { ::close(lock); }
#endif

// The locks of the folders this process made and has not removed yet.
struct LockRegistry {
    std::mutex mutex;
    std::map<fs::path, LockHandle> locks;
};

LockRegistry& registry()
{
    // Never destroyed: folders may still be removed by other static objects' destructors.
    static LockRegistry* instance = new LockRegistry;
    return *instance;
}

fs::path registry_key(const fs::path& folder) { return folder.lexically_normal(); }

void register_lock(const fs::path& folder, LockHandle lock)
{
    LockRegistry& r = registry();
    std::lock_guard guard(r.mutex);
    r.locks[registry_key(folder)] = lock;
}

// The folder's lock, no longer registered, or NO_LOCK.
LockHandle take_lock(const fs::path& folder)
{
    LockRegistry& r = registry();
    std::lock_guard guard(r.mutex);
    auto node = r.locks.extract(registry_key(folder));
    return node ? node.mapped() : NO_LOCK;
}

void remove_entries(const fs::path& path) noexcept
{
    try {
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
            fs::directory_iterator it(path, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) remove_entries(it->path());
        }
        fs::remove(path, ec);
    } catch (...) {
        // Only allocation can throw here; leaving files behind is acceptable.
    }
}

// Empties a folder whose lock `lock` holds, then lets the lock go and removes
// the rest: until the last moment the folder still reads as in use.
void remove_locked_folder(const fs::path& folder, LockHandle lock) noexcept
{
    try {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (it->path().filename() != fs::path(TEMP_LOCK_NAME)) remove_entries(it->path());
        }
    } catch (...) {
    }
    close_lock(lock);
    remove_entries(folder);
}

enum class LockState { held, free, missing, unknown };

[[noreturn, maybe_unused]] void fail(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

#ifdef _WIN32

fs::path make_folder(const fs::path& base, std::string_view prefix)
{
    // No mkdtemp here. The per-user temporary folder is already private to
    // its owner, and elsewhere the user chose the folder, so an unguessable
    // name created exclusively is enough.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 12; ++i)
            name += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
        const fs::path candidate = base / utf8_to_path(name);
        if (fs::create_directory(candidate, ec)) return candidate;
        if (ec) throw fs::filesystem_error("create_directory", candidate, ec);
    }
    throw fs::filesystem_error("create_directory", base,
                               std::make_error_code(std::errc::file_exists));
}

// Held open without read or write sharing, the file cannot be opened by
// anyone else (this process included) until it is closed or the process is
// gone. Delete sharing only lets the folder be renamed while it is held.
LockHandle lock_new_folder(const fs::path& folder)
{
    const fs::path file = folder / TEMP_LOCK_NAME;
    const HANDLE lock = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        throw fs::filesystem_error("CreateFileW", file,
                                   std::error_code(int(GetLastError()), std::system_category()));
    }
    return lock;
}

// Tries to take the lock of a folder left in the temporary directory; on
// `free`, `lock` holds it.
LockState probe_lock(const fs::path& folder, LockHandle& lock)
{
    const fs::path file = folder / TEMP_LOCK_NAME;
    lock = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock != INVALID_HANDLE_VALUE) return LockState::free;
    switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION: return LockState::held;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return LockState::missing;
    default: return LockState::unknown;
    }
}

// The per-user temporary folder holds only this user's folders.
bool owned_by_this_user(const fs::path&) { return true; }

#else

fs::path make_folder(const fs::path& base, std::string_view prefix)
{
    std::string pattern = (base / std::string(prefix)).native() + "XXXXXX";
    if (!mkdtemp(pattern.data())) fail("mkdtemp", fs::path(pattern), errno);
    return fs::path(pattern);
}

LockHandle lock_new_folder(const fs::path& folder)
{
    // Locked under a passing name and only then named: a lock file under its
    // own name is always either held or abandoned, never about to be locked.
    const fs::path pending = folder / (std::string(TEMP_LOCK_NAME) + ".new");
    const int lock = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) fail("open", pending, errno);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(pending.c_str(), (folder / TEMP_LOCK_NAME).c_str()) != 0) {
        const int error = errno;
        ::close(lock);
        fail("flock", pending, error);
    }
    return lock;
}

LockState probe_lock(const fs::path& folder, LockHandle& lock)
{
    lock = ::open((folder / TEMP_LOCK_NAME).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0) return errno == ENOENT ? LockState::missing : LockState::unknown;
    // flock() locks of two descriptors conflict even within one process.
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return LockState::free;
    const int error = errno;
    ::close(lock);
    lock = NO_LOCK;
    return error == EWOULDBLOCK ? LockState::held : LockState::unknown;
}

// The temporary directory is shared: another user's folders are not ours
// to judge, even for root.
bool owned_by_this_user(const fs::path& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

#endif

bool older_than_grace(const fs::path& folder)
{
    std::error_code ec;
    const auto modified = fs::last_write_time(folder, ec);
    return !ec && fs::file_time_type::clock::now() - modified > LOCKLESS_GRACE;
}

}  // namespace

fs::path make_private_dir(const fs::path& base, std::string_view prefix)
{
    const fs::path folder = make_folder(base, prefix);
    try {
        register_lock(folder, lock_new_folder(folder));
    } catch (...) {
        remove_entries(folder);
        throw;
    }
    return folder;
}

fs::path make_private_temp_dir(std::string_view prefix)
{
    return make_private_dir(fs::temp_directory_path(), prefix);
}

void remove_tree_quietly(const fs::path& folder) noexcept
{
    LockHandle lock = NO_LOCK;
    try {
        lock = take_lock(folder);
    } catch (...) {
    }
    if (lock != NO_LOCK) remove_locked_folder(folder, lock);
    else remove_entries(folder);
}

bool rename_temp_dir(const fs::path& from, const fs::path& to) noexcept
{
    try {
        LockRegistry& r = registry();
        // Under the registry's lock, so that no removal sees the folder
        // under one name and its lock under the other.
        std::lock_guard guard(r.mutex);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(to, ec))) return false;
        fs::rename(from, to, ec);
        if (ec) return false;
        if (auto node = r.locks.extract(registry_key(from))) {
            node.key() = registry_key(to);
            r.locks.insert(std::move(node));
        }
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The prefixes this program gives its temporary folders.
constexpr std::string_view OUR_PREFIXES[] = {"tarnfold_",        "tarnfold_zip_",    "tarnfold_shards_",
                                             "tarnfold_export_", "tarnfold_timing_", "tarnfold_pacing_",
                                             "tarnfold-ql-"};

bool all_of(std::string_view text, bool (*allowed)(char))
{
    return std::all_of(text.begin(), text.end(), allowed);
}

// The random part make_folder adds: mkdtemp's six letters and digits, or
// the twelve of [a-z0-9_] of the Windows code.
bool is_random_part(std::string_view part)
{
    const auto posix = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto windows = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
    return (part.size() == 6 && all_of(part, posix)) || (part.size() == 12 && all_of(part, windows));
}

}  // namespace

bool is_our_temp_folder_name(std::string_view name)
{
    // A folder being deleted carries ".removing-" and sixteen hex digits.
    if (const auto mark = name.find(".removing-"); mark != std::string_view::npos) {
        const std::string_view hex = name.substr(mark + 10);
        const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (hex.size() != 16 || !all_of(hex, is_hex)) return false;
        name = name.substr(0, mark);
    }
    for (const std::string_view prefix : OUR_PREFIXES) {
        if (name.starts_with(prefix) && is_random_part(name.substr(prefix.size()))) return true;
    }
    return false;
}

namespace {

// Removes the folders of `base` whose names `ours` accepts that runs now
// gone left behind, by the rules remove_abandoned_temp_dirs describes.
template <class Ours>
void remove_abandoned_in(const fs::path& base, const Ours& ours)
{
    try {
        std::error_code ec;
        fs::directory_iterator it(base, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path folder = it->path();
            // Only folders this program made: a user's own "tarnfold-notes" stays.
            if (!ours(path_to_utf8(folder.filename()))) continue;
            std::error_code status_ec;
            if (!it->is_directory(status_ec) || it->is_symlink(status_ec)) continue;
            if (!owned_by_this_user(folder)) continue;

            LockHandle lock = NO_LOCK;
            switch (probe_lock(folder, lock)) {
            case LockState::free:
                remove_locked_folder(folder, lock);
                break;
            case LockState::missing:
                if (!older_than_grace(folder)) continue;
                remove_entries(folder);
                break;
            case LockState::held:
            case LockState::unknown:
                continue;
            }
            qCInfo(lc).noquote()
                << QStringLiteral("Eliminada carpeta temporal abandonada %1")
                       .arg(QString::fromStdString(path_to_utf8(folder)));
        }
    } catch (...) {
        // Clean-up at start-up is a courtesy; a failure leaves folders for the next start.
    }
}

}  // namespace

void remove_abandoned_temp_dirs()
{
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    remove_abandoned_in(base, is_our_temp_folder_name);
}

void remove_abandoned_dirs(const fs::path& base, std::string_view prefix)
{
    remove_abandoned_in(base, [prefix](std::string_view name) {
        return name.starts_with(prefix) && is_random_part(name.substr(prefix.size()));
    });
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/settings_file.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;
using json = SettingsFile::Json;

Q_LOGGING_CATEGORY(lc, "tarnfold.settings_file", QtInfoMsg)

// A settings file holds a few members: anything larger, or nested deeper,
// is not one of ours and is not worth the memory or the time to parse.
constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;
constexpr int MAX_SETTINGS_DEPTH = 64;

// The few file calls the settings need, by file descriptor on both systems:
// Windows names files in UTF-16 and keeps handles out of child processes
// with _O_NOINHERIT where POSIX uses O_CLOEXEC.
#ifdef _WIN32
constexpr int OPEN_READ = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int OPEN_NEW = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
constexpr int NEW_FILE_MODE = _S_IREAD | _S_IWRITE;
int open_file(const fs::path& path, int flags, int mode = 0) { return ::_wopen(path.c_str(), flags, mode); }
long read_some(int fd, char* buffer, std::size_t size) { return ::_read(fd, buffer, static_cast<unsigned>(size)); }
long write_some(int fd, const char* data, std::size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
int flush_to_disk(int fd) { return ::_commit(fd); }
int close_file(int fd) { return ::_close(fd); }
using FileInfo = struct _stat64;
int file_info(int fd, FileInfo* info) { return ::_fstat64(fd, info); }
bool is_regular(const FileInfo& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
constexpr int OPEN_SETTINGS = OPEN_READ;
#else
constexpr int OPEN_READ = O_RDONLY | O_CLOEXEC;
constexpr int OPEN_NEW = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int NEW_FILE_MODE = 0666;
int open_file(const fs::path& path, int flags, int mode = 0) { return ::open(path.c_str(), flags, mode); }
long read_some(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int flush_to_disk(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
using FileInfo = struct stat;
int file_info(int fd, FileInfo* info) { return ::fstat(fd, info); }
bool is_regular(const FileInfo& info) { return S_ISREG(info.st_mode); }
// Without O_NONBLOCK opening a FIFO waits for a writer that never comes.
constexpr int OPEN_SETTINGS = OPEN_READ | O_NONBLOCK;
#endif

bool starts_with_bom(const std::string& text)
{
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

void log_unusable_settings(const fs::path& path, const QString& why)
{
    qCWarning(lc).noquote() << QStringLiteral("Configuración %1 no usada (%2); se siguen los valores por defecto")
                                   .arg(qstr(path), why);
}

// The text of a settings file: a regular file (a link is followed to one)
// of at most MAX_SETTINGS_BYTES. Anything else is refused without waiting
// on it; a missing file is the usual first start and is not logged.
std::optional<std::string> read_settings_text(const fs::path& path)
{
    const int fd = open_file(path, OPEN_SETTINGS);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) log_unusable_settings(path, qstr(std::generic_category().message(error)));
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { close_file(fd); }
    } closer{fd};
    FileInfo info{};
    if (file_info(fd, &info) != 0) {
        log_unusable_settings(path, qstr(std::generic_category().message(errno)));
        return std::nullopt;
    }
    if (!is_regular(info)) {
        log_unusable_settings(path, QStringLiteral("no es un archivo normal"));
        return std::nullopt;
    }
    const QString too_large = QStringLiteral("más de %1 bytes").arg(MAX_SETTINGS_BYTES);
    if (info.st_size > static_cast<decltype(info.st_size)>(MAX_SETTINGS_BYTES)) {
        log_unusable_settings(path, too_large);
        return std::nullopt;
    }
    // The size may change under us: one byte past the cap is enough to tell.
    std::string text(MAX_SETTINGS_BYTES + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const long n = read_some(fd, text.data() + got, text.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            log_unusable_settings(path, qstr(std::generic_category().message(errno)));
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > MAX_SETTINGS_BYTES) {
        log_unusable_settings(path, too_large);
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

std::optional<json> read_settings(const fs::path& path)
{
    const std::optional<std::string> text = read_settings_text(path);
    if (!text) return std::nullopt;
    try {
        if (starts_with_bom(*text)) throw std::runtime_error("marca de orden de bytes al inicio");
        // Deep nesting fails here, before it costs memory.
        const json::parser_callback_t shallow = [](int depth, json::parse_event_t event, json&) {
            if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
                depth >= MAX_SETTINGS_DEPTH) {
                throw std::runtime_error("anidado a más de " + std::to_string(MAX_SETTINGS_DEPTH) + " niveles");
            }
            return true;
        };
        return json::parse(*text, shallow);
    } catch (const std::exception& error) {
        log_unusable_settings(path, qstr(error.what()));
        return std::nullopt;
    }
}

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int err)
{
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Replaces `target` by `source`, in one step where the system allows it.
void replace_file(const fs::path& source, const fs::path& target, std::error_code& ec)
{
#ifdef _WIN32
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ec.assign(static_cast<int>(::GetLastError()), std::system_category());
    }
#else
    fs::rename(source, target, ec);
#endif
}

// Writes through a temporary sibling and renames it over the target, so a
// failure half-way never leaves a truncated settings file.
void write_atomically(const fs::path& target, const std::string& content)
{
    fs::path destination = target;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        // Keep the link and replace the file it points to, as an in-place write would.
        const auto resolved = fs::weakly_canonical(target, ec);
        if (!ec) destination = resolved;
    }

    const fs::file_status existing = fs::status(destination, ec);
    const bool existed = !ec && fs::exists(existing);
    const fs::perms mode = existing.permissions() & fs::perms::mask;

    static std::atomic<unsigned> counter{0};
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const QString suffix =
            QStringLiteral(".%1.%2.tmp").arg(QCoreApplication::applicationPid()).arg(counter++);
        temp = destination;
        temp += suffix.toStdString();
        fd = open_file(temp, OPEN_NEW, NEW_FILE_MODE);
        if (fd < 0 && errno != EEXIST) throw_errno("No se pudo crear el archivo temporal", temp, errno);
    }
    if (fd < 0) throw_errno("No se pudo crear el archivo temporal", temp, EEXIST);

    auto fail = [&](const char* what, int err) {
        if (fd >= 0) close_file(fd);
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw_errno(what, destination, err);
    };

    if (existed) {
#ifdef _WIN32
        fs::permissions(temp, mode, ec);
        if (ec) fail("No se pudieron copiar los permisos", ec.value());
#else
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("No se pudieron copiar los permisos", errno);
#endif
    }
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const long n = write_some(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("No se pudo escribir la configuración", errno);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (flush_to_disk(fd) != 0) fail("No se pudo escribir la configuración", errno);
    const int closed = close_file(fd);
    fd = -1;
    if (closed != 0) fail("No se pudo escribir la configuración", errno);

    replace_file(temp, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("No se pudo guardar la configuración", destination, ec);
    }
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<SettingsFile::Json> SettingsFile::read() const
{
    std::optional<json> settings = read_settings(path_);
    if (!settings || !settings->is_object()) return std::nullopt;
    return settings;
}

void SettingsFile::update(const std::function<void(Json&)>& change) const
{
    const auto folder = path_.parent_path();
    if (!folder.empty()) fs::create_directories(folder);

    json settings = read().value_or(json::object());
    change(settings);
    write_atomically(path_, settings.dump(2, ' ', false) + "\n");
}

}  // namespace tarnfold

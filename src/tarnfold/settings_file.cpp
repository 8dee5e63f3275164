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

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include "tarnfold/utils/raw_file.h"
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

// The file's type and size, on both systems.
#ifdef _WIN32
using FileInfo = struct _stat64;
int file_info(int fd, FileInfo* info) { return ::_fstat64(fd, info); }
bool is_regular(const FileInfo& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
#else
using FileInfo = struct stat;
int file_info(int fd, FileInfo* info) { return ::fstat(fd, info); }
bool is_regular(const FileInfo& info) { return S_ISREG(info.st_mode); }
#endif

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
    // Not waiting: opening a FIFO would wait for a writer that never comes.
    const int fd = raw_file::open_read(path, /*no_wait=*/true);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) log_unusable_settings(path, qstr(std::generic_category().message(error)));
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { raw_file::close(fd); }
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
        const long n = raw_file::read_some(fd, text.data() + got, text.size() - got);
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
        if (starts_with_utf8_bom(*text)) throw std::runtime_error("marca de orden de bytes al inicio");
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
        fd = raw_file::create_new(temp);
        if (fd < 0 && errno != EEXIST) throw_errno("No se pudo crear el archivo temporal", temp, errno);
    }
    if (fd < 0) throw_errno("No se pudo crear el archivo temporal", temp, EEXIST);

    auto fail = [&](const char* what, int err) {
        if (fd >= 0) raw_file::close(fd);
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
        const long n = raw_file::write_some(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("No se pudo escribir la configuración", errno);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (raw_file::flush_to_disk(fd) != 0) fail("No se pudo escribir la configuración", errno);
    const int closed = raw_file::close(fd);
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

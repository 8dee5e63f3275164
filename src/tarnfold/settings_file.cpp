// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/settings_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include "tarnfold/settings_text.h"
#include "tarnfold/utils/raw_file.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;

Q_LOGGING_CATEGORY(lc, "tarnfold.settings_file", QtInfoMsg)

// A settings file holds a few members: anything larger is not one of ours
// and is not worth the memory or the time to parse.
constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;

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

// A settings file's text, or why there is none.
struct LoadedText {
    enum class State { Missing, Read, Unusable };
    State state = State::Missing;
    std::string text;
    QString problem;
};

LoadedText unusable(const QString& problem)
{
    return {LoadedText::State::Unusable, {}, problem};
}

LoadedText unusable_errno(int error)
{
    return unusable(qstr(std::generic_category().message(error)));
}

// The text of a settings file: a regular file (a link is followed to one)
// of at most MAX_SETTINGS_BYTES. Anything else is refused without waiting
// on it.
LoadedText load_text(const fs::path& path)
{
    // Not waiting: opening a FIFO would wait for a writer that never comes.
    const int fd = raw_file::open_read(path, /*no_wait=*/true);
    if (fd < 0) return errno == ENOENT ? LoadedText{} : unusable_errno(errno);
    struct Closer {
        int fd;
        ~Closer() { raw_file::close(fd); }
    } closer{fd};
    FileInfo info{};
    if (file_info(fd, &info) != 0) return unusable_errno(errno);
    if (!is_regular(info)) return unusable(QStringLiteral("no es un archivo normal"));
    const QString too_large = QStringLiteral("más de %1 bytes").arg(MAX_SETTINGS_BYTES);
    if (info.st_size > static_cast<decltype(info.st_size)>(MAX_SETTINGS_BYTES)) return unusable(too_large);
    // The size may change under us: one byte past the cap is enough to tell.
    std::string text(MAX_SETTINGS_BYTES + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const long n = raw_file::read_some(fd, text.data() + got, text.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return unusable_errno(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > MAX_SETTINGS_BYTES) return unusable(too_large);
    text.resize(got);
    return {LoadedText::State::Read, std::move(text), {}};
}

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int err)
{
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// A save that would lose or break something is not made: the file stays
// as it is and the caller hears why.
[[noreturn]] void refuse(const fs::path& path, const QString& why)
{
    const QString what = QStringLiteral("Configuración no guardada, se deja como está (%1)").arg(why);
    throw fs::filesystem_error(what.toStdString(), path, std::make_error_code(std::errc::operation_not_permitted));
}

// Where a save goes: the file itself, or, through a link, the regular file
// the link leads to when that lies in a folder of this user's, so that the
// link stays. A device, a FIFO, a folder, a link to nowhere or into another
// user's folder is never replaced.
fs::path save_target(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec && own.type() != fs::file_type::not_found) {
        throw fs::filesystem_error("No se pudo examinar la configuración", path, ec);
    }
    if (!fs::is_symlink(own)) {
        if (fs::exists(own) && !fs::is_regular_file(own)) refuse(path, QStringLiteral("no es un archivo normal"));
        return path;
    }
    const fs::path target = fs::canonical(path, ec);
    if (ec) refuse(path, QStringLiteral("el enlace no lleva a un archivo: %1").arg(qstr(ec.message())));
    if (!fs::is_regular_file(fs::status(target, ec))) {
        refuse(path, QStringLiteral("el enlace lleva a %1, que no es un archivo normal").arg(qstr(target)));
    }
    if (!raw_file::owned_by_user(target.parent_path())) {
        refuse(path, QStringLiteral("el enlace lleva a %1, en una carpeta de otro usuario").arg(qstr(target)));
    }
    return target;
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

// Writes through a temporary sibling and renames it over the destination,
// so a failure half-way never leaves a truncated settings file.
void write_atomically(const fs::path& destination, const std::string& content)
{
    std::error_code ec;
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
    LoadedText loaded = load_text(path_);
    if (loaded.state == LoadedText::State::Missing) return std::nullopt;
    if (loaded.state == LoadedText::State::Unusable) {
        log_unusable_settings(path_, loaded.problem);
        return std::nullopt;
    }
    std::string problem;
    const std::optional<SettingsText> settings = SettingsText::parse(std::move(loaded.text), problem);
    if (!settings) {
        log_unusable_settings(path_, qstr(problem));
        return std::nullopt;
    }
    if (!settings->unreadable().empty()) {
        QStringList names;
        for (const std::string& name : settings->unreadable()) names << qstr(name);
        qCWarning(lc).noquote() << QStringLiteral("Miembros de %1 que no se pueden leer, con su valor por defecto: %2")
                                       .arg(qstr(path_), names.join(QStringLiteral(", ")));
    }
    return settings->members();
}

void SettingsFile::update(const std::function<void(Json&)>& change) const
{
    const auto folder = path_.parent_path();
    if (!folder.empty()) fs::create_directories(folder);

    const fs::path target = save_target(path_);
    LoadedText loaded = load_text(target);
    if (loaded.state == LoadedText::State::Unusable) refuse(target, loaded.problem);
    std::string problem;
    std::optional<SettingsText> settings = SettingsText::parse(std::move(loaded.text), problem);
    if (!settings) refuse(target, qstr(problem));

    Json wanted = settings->members();
    change(wanted);
    if (wanted.dump() == settings->members().dump()) return;
    settings->apply(wanted);
    // A file grown past what is read back would lose every member at the next start.
    if (settings->text().size() > MAX_SETTINGS_BYTES) {
        refuse(target, QStringLiteral("pasaría de %1 bytes").arg(MAX_SETTINGS_BYTES));
    }
    write_atomically(target, settings->text());
}

}  // namespace tarnfold

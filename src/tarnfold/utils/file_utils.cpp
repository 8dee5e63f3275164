// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/file_utils.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tarnfold/i18n.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Lists the regular files of a folder, checks that one file can be read, and turns sizes, times
// and suffixes into text for display. Filesystem queries report through error codes, which
// is_absence then sorts: an item that is not there is skipped or becomes a FileAccessError, while
// other status failures are thrown as filesystem_error with path and code. file_extension yields a
// lower-cased suffix with its dot, the form of the table keys behind classify_extension and
// type_label_for.
Q_LOGGING_CATEGORY(lc, "tarnfold.utils.file_utils", QtInfoMsg)

namespace fs = std::filesystem;

// Errors that only mean "nothing usable is there"; any other failure (such
// as a parent folder that may not be searched) reaches the caller.
bool is_absence(const std::error_code& ec)
{
    // An error number means something only within its category, so numbers from other categories
    // are not compared at all.
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
        return false;
    }
    const int v = ec.value();
#ifdef _WIN32
    // On Windows the system category carries Win32 codes rather than errno values; elsewhere both
    // categories hold errno and share the check below.
    if (ec.category() == std::system_category()) {
        return v == ERROR_FILE_NOT_FOUND || v == ERROR_PATH_NOT_FOUND || v == ERROR_INVALID_NAME ||
               v == ERROR_BAD_PATHNAME;
    }
#endif
    return v == ENOENT || v == ENOTDIR || v == ELOOP || v == EBADF;
}

bool is_permission(int err)
{
    return err == EACCES || err == EPERM;
}

// The last component, also for a path written with a trailing separator.
std::string display_name(const fs::path& path)
{
    if (path.has_filename()) return path_to_utf8(path.filename());
    // "a/b/" has an empty filename; its parent_path is "a/b", which gives "b".
    return path_to_utf8(path.parent_path().filename());
}

#ifdef _WIN32
bool may_read(const fs::path& path)
{
    return ::_waccess(path.c_str(), 4) == 0;
}

// 0 when the file opens and a byte (or its end) can be read, else errno.
int read_one_byte(const fs::path& path)
{
    const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return errno;
    char byte;
    // errno is saved before the close, which may overwrite it. An empty file reads 0 bytes and so
    // counts as readable.
    const int err = ::_read(fd, &byte, 1) < 0 ? errno : 0;
    ::_close(fd);
    return err;
}

bool local_time(std::time_t when, std::tm& out)
{
    return ::localtime_s(&out, &when) == 0;
}
#else
bool may_read(const fs::path& path)
{
    // access() judges by the real user ID and open() by the effective one, so
    // validate_readable_file still opens the file after this passes.
    return ::access(path.c_str(), R_OK) == 0;
}

// 0 when the file opens and a byte (or its end) can be read, else errno.
int read_one_byte(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char byte;
    ssize_t n;
    do {
        // A signal can interrupt the read before any byte arrives; that is no fault of the file,
        // so it is tried again.
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    ::close(fd);
    return err;
}

bool local_time(std::time_t when, std::tm& out)
{
    return ::localtime_r(&when, &out) != nullptr;
}
#endif

// Goes through QString so that letters outside ASCII are lowered too, which a byte-wise tolower
// would not do in UTF-8.
std::string to_lower(const std::string& text)
{
    return qstr(text).toLower().toStdString();
}

std::string format_fixed(double value, int decimals)
{
    // to_chars ignores the C locale (Qt sets it from the environment) and
    // rounds the exact binary value, ties to even.
    char buffer[512];
    // The result's error code is not looked at: the longest double has 309 integer digits, so with
    // the few decimals asked for here 512 bytes are enough.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

const std::map<std::string, FileKind>& kinds_by_extension()
{
    // Keys are lower case and include the dot; an entry written otherwise would never be found by
    // classify_extension.
    static const std::map<std::string, FileKind> kinds{
        {".pdf", FileKind::Pdf},    {".bmp", FileKind::Image}, {".jpg", FileKind::Image},
        {".jpeg", FileKind::Image}, {".png", FileKind::Image}, {".webp", FileKind::Image},
        {".docx", FileKind::Docx},  {".xlsx", FileKind::Xlsx}, {".xls", FileKind::Xls},
        {".pptx", FileKind::Pptx},  {".ppt", FileKind::Ppt},   {".zip", FileKind::Zip},
        {".gif", FileKind::Image},  {".tif", FileKind::Image}, {".tiff", FileKind::Image},
        {".svg", FileKind::Image},
    };
    return kinds;
}

}  // namespace

std::vector<FileEntry> list_folder_files(const fs::path& folder)
{
    const std::string folder_text = path_to_utf8(folder);
    std::error_code ec;
    const auto folder_status = fs::status(folder, ec);
    // Absence passes on to the next check, where the status is no directory and gives the plainer
    // message.
    if (ec && !is_absence(ec)) throw fs::filesystem_error("No se pudo consultar la carpeta", folder, ec);
    if (!fs::is_directory(folder_status)) throw FileAccessError("La carpeta no existe: " + folder_text);

    struct Listed {
        fs::path name;
        std::string text;
        // Kept beside the name so that each name is lowered once, not at every comparison of the
        // sort.
        std::vector<char32_t> key;
    };
    std::vector<Listed> listed;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        Listed entry;
        entry.name = it->path().filename();
        entry.text = path_to_utf8(entry.name);
        // UTF-16 units would put characters above U+FFFF, stored as surrogates from U+D800, before
        // U+E000 to U+FFFF; UCS-4 keeps true code point order.
        const auto lowered = qstr(entry.text).toLower().toUcs4();
        entry.key.assign(lowered.begin(), lowered.end());
        listed.push_back(std::move(entry));
    }
    // Covers both a failed opening and a failure midway: a partial listing is never returned.
    if (ec) {
        if (is_permission(ec.value())) {
            throw FileAccessError("Sin permiso para leer la carpeta: " + folder_text);
        }
        throw fs::filesystem_error("No se pudo leer la carpeta", folder, ec);
    }
    // Code point order of the lowered names; equal keys keep the system's order.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed& a, const Listed& b) { return a.key < b.key; });

    std::vector<FileEntry> entries;
    for (const auto& entry : listed) {
        if (entry.text.starts_with('.')) continue;
        const fs::path path = folder / entry.name;
        // Links are followed, so a link to a regular file is listed under its own name with the
        // target's size.
        const auto st = fs::status(path, ec);
        if (ec) {
            if (is_absence(ec)) continue;  // vanished or a broken link
            throw fs::filesystem_error("No se pudo consultar el archivo", path, ec);
        }
        if (!fs::is_regular_file(st)) continue;
        const auto size = fs::file_size(path, ec);
        if (ec) {
            qCWarning(lc).noquote() << QStringLiteral("No se pudo obtener el tamaño de %1").arg(qstr(path));
            continue;
        }
        entries.push_back(FileEntry{path, entry.text, static_cast<std::int64_t>(size)});
    }
    qCInfo(lc).noquote() << QStringLiteral("Encontrados %1 archivos en %2")
                                .arg(QString::number(entries.size()), qstr(folder));
    return entries;
}

void validate_readable_file(const fs::path& path)
{
    const std::string name = display_name(path);
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec && !is_absence(ec)) throw fs::filesystem_error("No se pudo consultar el archivo", path, ec);
    if (!fs::exists(st)) throw FileAccessError("El archivo no existe: " + name);
    // Must come before read_one_byte: opening a FIFO that has no writer would block.
    if (!fs::is_regular_file(st)) throw FileAccessError("La ruta no es un archivo: " + name);
    if (!may_read(path)) throw FileAccessError("Sin permiso para leer: " + name);
    const int err = read_one_byte(path);
    if (err == 0) return;
    if (is_permission(err)) throw FileAccessError("Sin permiso para leer: " + name);
    throw FileAccessError("No se pudo leer " + name + ": " + std::generic_category().message(err));
}

std::optional<FileStamp> file_stamp(const fs::path& path) noexcept
{
    std::error_code ec;
    FileStamp stamp;
    stamp.size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    stamp.written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return stamp;
}

std::string format_size(std::int64_t size_bytes)
{
    if (size_bytes < 1024) return std::to_string(size_bytes) + " B";
    double value = static_cast<double>(size_bytes) / 1024.0;
    // The unit is chosen before rounding: 1536 gives "1.5 KB", 10240 gives "10 KB", and 1048575 is
    // still below 1024 KB but rounds to "1024 KB".
    if (value < 1024.0) return format_fixed(value, value < 10.0 ? 1 : 0) + " KB";
    value /= 1024.0;
    if (value < 1024.0) return format_fixed(value, 1) + " MB";
    return format_fixed(value / 1024.0, 1) + " GB";
}

std::string format_modified(double timestamp)
{
    if (!std::isfinite(timestamp)) return {};
    // The cast alone would cut toward zero: -0.5 belongs to second -1, not 0.
    const double seconds = std::floor(timestamp);
    // Converting a double that time_t cannot hold is undefined; this bound fits 64 bits and stays
    // under 2^53, where whole seconds are exact.
    if (seconds < -9.0e15 || seconds > 9.0e15) return {};
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!local_time(when, local)) return {};
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M", &local);
    return std::string(buffer, n);
}

std::string file_extension(const fs::path& path)
{
    const std::string name = display_name(path);
    const auto dot = name.rfind('.');
    // "a.tar.GZ" gives ".gz", while ".bashrc" and "file." have no suffix.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return to_lower(name.substr(dot));
}

FileKind classify_extension(const std::string& extension)
{
    const auto& kinds = kinds_by_extension();
    // Lowered again, as callers may pass any case; "pdf" without its dot is not found and gives
    // Other.
    const auto it = kinds.find(to_lower(extension));
    return it == kinds.end() ? FileKind::Other : it->second;
}

std::string type_label_for(const std::string& extension)
{
    if (extension.empty()) return get_i18n().t("type.file");
    const FileKind kind = classify_extension(extension);
    switch (kind) {
    case FileKind::Docx:
    case FileKind::Xlsx:
    case FileKind::Xls:
    case FileKind::Pptx:
    case FileKind::Ppt:
    case FileKind::Zip:
        return get_i18n().t("type." + std::string(file_kind_name(kind)));
    // The rest go by their own suffix: "PDF", "JPG", "MP4".
    case FileKind::Pdf:
    case FileKind::Image:
    case FileKind::Other:
        break;
    }
    // ".mp4" and "mp4" both become "MP4".
    const std::string bare = extension.starts_with('.') ? extension.substr(1) : extension;
    return qstr(bare).toUpper().toStdString();
}

}  // namespace tarnfold

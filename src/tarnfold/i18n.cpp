#include "tarnfold/i18n.h"

#include <nlohmann/json.hpp>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tarnfold/utils/paths.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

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
#else
constexpr int OPEN_READ = O_RDONLY | O_CLOEXEC;
constexpr int OPEN_NEW = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int NEW_FILE_MODE = 0666;
int open_file(const fs::path& path, int flags, int mode = 0) { return ::open(path.c_str(), flags, mode); }
long read_some(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int flush_to_disk(int fd) { return ::fsync(fd); }
int close_file(int fd) { return ::close(fd); }
#endif

// Reads the whole file; on failure returns false with `ec` set.
bool read_whole_file(const fs::path& path, std::string& out, std::error_code& ec)
{
    const int fd = open_file(path, OPEN_READ);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        const long n = read_some(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            close_file(fd);
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close_file(fd);
    ec.clear();
    return true;
}

bool starts_with_bom(const std::string& text)
{
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// The JSON parser skips a byte-order mark silently; a marked file counts as
// malformed here, so it is rejected before parsing. Invalid UTF-8 can only
// sit inside strings in valid JSON, and the parser rejects it there.
json parse_strict(const std::string& text)
{
    if (starts_with_bom(text)) throw std::runtime_error("marca de orden de bytes al inicio");
    return json::parse(text);
}

std::optional<json> read_settings(const fs::path& path)
{
    std::string text;
    std::error_code ec;
    if (!read_whole_file(path, text, ec)) return std::nullopt;
    try {
        return parse_strict(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

I18nService::Catalog load_catalog(const fs::path& file)
{
    const std::string name = path_to_utf8(file);
    std::string text;
    std::error_code ec;
    if (!read_whole_file(file, text, ec)) {
        throw std::runtime_error("No se pudo leer el catálogo de idioma " + name + ": " + ec.message());
    }
    json catalog;
    try {
        catalog = parse_strict(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Catálogo de idioma no válido " + name + ": " + e.what());
    }
    if (!catalog.is_object()) {
        throw std::runtime_error("Catálogo de idioma no válido " + name + ": no es un objeto JSON");
    }
    // Texts are used as strings everywhere; a number or list would only fail later.
    // A null member counts as absent.
    I18nService::Catalog texts;
    for (const auto& [key, value] : catalog.items()) {
        if (value.is_null()) continue;
        if (!value.is_string()) {
            throw std::runtime_error("Catálogo de idioma no válido " + name + ": la clave " + key +
                                     " no es un texto");
        }
        texts.emplace(key, value.get<std::string>());
    }
    return texts;
}

const std::string* lookup(const I18nService::Catalog& catalog, std::string_view key)
{
    const auto it = catalog.find(key);
    return it == catalog.end() ? nullptr : &it->second;
}

void replace_all(std::string& text, const std::string& needle, const std::string& value)
{
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), value);
        pos += value.size();  // inserted text is not searched again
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

std::string normalize_locale(std::string_view value)
{
    const bool known = std::find(SUPPORTED.begin(), SUPPORTED.end(), value) != SUPPORTED.end();
    return std::string(known ? value : DEFAULT_LOCALE);
}

std::filesystem::path default_settings_path()
{
    return path_from_qstring(QDir::homePath()) / ".brisklet" / "settings.json";
}

std::filesystem::path default_locales_dir()
{
    return package_dir() / "locales";
}

I18nService::I18nService(std::filesystem::path settings_path, std::filesystem::path locales_dir)
    : settings_path_(settings_path.empty() ? default_settings_path() : std::move(settings_path))
{
    if (locales_dir.empty()) locales_dir = default_locales_dir();
    for (const auto& code : SUPPORTED) catalogs_[code] = load_catalog(locales_dir / (code + ".json"));
    load_saved_locale();
}

void I18nService::load_saved_locale()
{
    const auto settings = read_settings(settings_path_);
    if (!settings || !settings->is_object()) return;
    const auto it = settings->find(LOCALE_KEY);
    if (it == settings->end() || !it->is_string()) return;
    const auto& code = it->get_ref<const std::string&>();
    if (std::find(SUPPORTED.begin(), SUPPORTED.end(), code) != SUPPORTED.end()) locale_ = code;
}

std::string I18nService::t(std::string_view key, std::initializer_list<I18nArg> params) const
{
    return t(key, std::vector<I18nArg>(params));
}

std::string I18nService::t(std::string_view key, const std::vector<I18nArg>& params) const
{
    const std::string* text = lookup(catalogs_.at(locale_), key);
    if (!text) text = lookup(catalogs_.at(std::string(DEFAULT_LOCALE)), key);
    std::string result = text ? *text : std::string(key);
    for (const auto& param : params) replace_all(result, "{" + param.name + "}", param.value);
    return result;
}

QString I18nService::tq(std::string_view key, std::initializer_list<I18nArg> params) const
{
    return qstr(t(key, params));
}

void I18nService::set_locale(std::string_view code)
{
    const std::string normalized = normalize_locale(code);
    if (normalized == locale_) return;
    locale_ = normalized;
    save();
}

const I18nService::Catalog& I18nService::catalog(const std::string& code) const
{
    return catalogs_.at(code);
}

void I18nService::save() const
{
    const auto folder = settings_path_.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);

    json settings = json::object();
    if (auto existing = read_settings(settings_path_); existing && existing->is_object()) {
        settings = std::move(*existing);
    }
    settings.erase(std::string(LEGACY_LOCALE_KEY));
    settings[std::string(LOCALE_KEY)] = locale_;  // an existing member keeps its place

    write_atomically(settings_path_, settings.dump(2, ' ', false) + "\n");
}

I18nService& get_i18n()
{
    static I18nService instance;
    return instance;
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/i18n.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "tarnfold/settings_file.h"
#include "tarnfold/utils/paths.h"
#include "tarnfold/utils/raw_file.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Reads the whole file; on failure returns false with `ec` set.
bool read_whole_file(const fs::path& path, std::string& out, std::error_code& ec)
{
    const int fd = raw_file::open_read(path);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves `out` untouched, while a read
    // that fails midway leaves the bytes gathered so far in it. Callers may use `out` only after a
    // true result.
    out.clear();
    char buffer[8192];
    for (;;) {
        const long n = raw_file::read_some(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal that cuts the read short is no failure: nothing was appended, so the same
            // read is simply tried again.
            if (errno == EINTR) continue;
            // errno is copied before the descriptor is closed, since closing may overwrite it.
            ec.assign(errno, std::generic_category());
            raw_file::close(fd);
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    raw_file::close(fd);
    ec.clear();
    return true;
}

// The JSON parser skips a byte-order mark silently; a marked file counts as
// malformed here, so it is rejected before parsing. Invalid UTF-8 can only
// sit inside strings in valid JSON, and the parser rejects it there.
json parse_strict(const std::string& text)
{
    // load_catalog calls this inside its try block, so this message reaches the caller with the
    // file's name in front.
    if (starts_with_utf8_bom(text)) throw std::runtime_error("marca de orden de bytes al inicio");
    return json::parse(text);
}

// One bad member rejects the entire catalog, so a catalog that is returned holds nothing but
// strings.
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

// Null means the key is absent, which keeps it apart from a text that is present but empty. The
// pointer leads into the catalog and is valid only as long as that entry exists.
const std::string* lookup(const I18nService::Catalog& catalog, std::string_view key)
{
    const auto it = catalog.find(key);
    return it == catalog.end() ? nullptr : &it->second;
}

// `needle` must not be empty: an empty one matches at every position and the loop would not end.
// t_in passes names wrapped in braces, so it has at least two characters.
void replace_all(std::string& text, const std::string& needle, const std::string& value)
{
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), value);
        pos += value.size();  // inserted text is not searched again
    }
}


}  // namespace

// The match is exact, with no region removed and no change of case: "es" stays "es", but "es-ES"
// and "ES" both become "en".
std::string normalize_locale(std::string_view value)
{
    const bool known = std::find(SUPPORTED.begin(), SUPPORTED.end(), value) != SUPPORTED.end();
    return std::string(known ? value : DEFAULT_LOCALE);
}

// The order of the list is the order of preference. With "de-DE", "pt-BR", "en" the first is cut
// to "de" and passed over, the second is cut to "pt" and returned, and "en" is not reached.
std::string first_start_locale(const QStringList& ui_languages)
{
    for (const QString& tag : ui_languages) {
        // "es-ES", "pt_BR", "fr": the language is the part before any region.
        const std::string language = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toStdString();
        if (std::find(SUPPORTED.begin(), SUPPORTED.end(), language) != SUPPORTED.end()) return language;
    }
    return std::string(DEFAULT_LOCALE);
}

std::filesystem::path default_settings_path()
{
    return path_from_qstring(QDir::homePath()) / ".brisklet" / "settings.json";
}

std::filesystem::path default_locales_dir()
{
    return package_dir() / "locales";
}

I18nService::I18nService(std::filesystem::path settings_path, std::filesystem::path locales_dir,
                         std::optional<QStringList> system_languages)
    : settings_path_(settings_path.empty() ? default_settings_path() : std::move(settings_path))
{
    if (locales_dir.empty()) locales_dir = default_locales_dir();
    // Every language is loaded, not just the one in use, because t_in falls back to the default
    // catalog and set_locale can switch without reading files. One broken catalog therefore stops
    // construction.
    for (const auto& code : SUPPORTED) catalogs_[code] = load_catalog(locales_dir / (code + ".json"));
    // A saved choice always wins; until there is one the system's language
    // is followed, and nothing is written.
    if (auto saved = saved_locale()) {
        locale_ = std::move(*saved);
    } else {
        locale_ = first_start_locale(system_languages ? *system_languages : QLocale::system().uiLanguages());
    }
}

std::optional<std::string> I18nService::saved_locale() const
{
    const auto settings = SettingsFile(settings_path_).read();
    if (!settings) return std::nullopt;
    const auto it = settings->find(LOCALE_KEY);
    if (it == settings->end() || !it->is_string()) return std::nullopt;
    // This reference points into `settings`, which ends with the function; the return copies the
    // string first.
    const auto& code = it->get_ref<const std::string&>();
    if (std::find(SUPPORTED.begin(), SUPPORTED.end(), code) == SUPPORTED.end()) return std::nullopt;
    return code;
}

std::string I18nService::t(std::string_view key, std::initializer_list<I18nArg> params) const
{
    // The explicit vector selects the other overload; passing `params` on unchanged would call
    // this one again without end.
    return t(key, std::vector<I18nArg>(params));
}

std::string I18nService::t(std::string_view key, const std::vector<I18nArg>& params) const
{
    return t_in(locale_, key, params);
}

// The text is sought in the given language, then in the default one, and at last the key itself is
// used. An unknown locale behaves like a missing key.
std::string I18nService::t_in(const std::string& locale, std::string_view key, const std::vector<I18nArg>& params) const
{
    const auto catalog = catalogs_.find(locale);
    const std::string* text = catalog == catalogs_.end() ? nullptr : lookup(catalog->second, key);
    if (!text) text = lookup(catalogs_.at(std::string(DEFAULT_LOCALE)), key);
    std::string result = text ? *text : std::string(key);
    // Arguments are applied in turn: "{a} {b}" with a = "{b}" and b = "x" becomes "{b} {b}", then
    // "x x". A placeholder without an argument stays as written.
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
    // Choosing the current language writes nothing to the settings file.
    if (normalized == locale_) return;
    save(normalized);
    locale_ = normalized;
}

const I18nService::Catalog& I18nService::catalog(const std::string& code) const
{
    // Unlike t_in there is no fallback: a code that was not loaded throws std::out_of_range.
    return catalogs_.at(code);
}

void I18nService::save(const std::string& code) const
{
    SettingsFile(settings_path_).update([&](SettingsFile::Json& settings) {
        settings.erase(std::string(LEGACY_LOCALE_KEY));
        settings[std::string(LOCALE_KEY)] = code;  // an existing member keeps its place
    });
}

I18nService& get_i18n()
{
    // Built once, even when several threads make the first call. If a catalog fails to load, the
    // exception reaches that caller and the next call tries again.
    static I18nService instance;
    return instance;
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Interface texts in four languages, and the saved language choice.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfold {

inline const std::vector<std::string> SUPPORTED{"en", "es", "pt", "fr"};
inline constexpr std::string_view DEFAULT_LOCALE = "en";
inline const std::vector<std::pair<std::string, std::string>> LANGUAGE_NAMES{
    {"en", "English"}, {"es", "Español"}, {"pt", "Português"}, {"fr", "Français"}};
inline constexpr std::string_view LOCALE_KEY = "uiLocale";
inline constexpr std::string_view LEGACY_LOCALE_KEY = "locale";

// One named placeholder value; integers are written in plain decimal.
struct I18nArg {
    std::string name;
    std::string value;
    I18nArg(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    I18nArg(std::string n, const char* v) : name(std::move(n)), value(v) {}
    I18nArg(std::string n, const QString& v) : name(std::move(n)), value(v.toStdString()) {}
    I18nArg(std::string n, long long v) : name(std::move(n)), value(std::to_string(v)) {}
    I18nArg(std::string n, long v) : name(std::move(n)), value(std::to_string(v)) {}
    I18nArg(std::string n, int v) : name(std::move(n)), value(std::to_string(v)) {}
};

std::string normalize_locale(std::string_view value);
// The language of a first start: the first of the system's interface
// languages (QLocale::uiLanguages(), such as "pt-BR") that is one of the
// four, else "en".
std::string first_start_locale(const QStringList& ui_languages);
std::filesystem::path default_settings_path();
// The folder holding en.json, es.json, pt.json and fr.json.
std::filesystem::path default_locales_dir();

class I18nService {
public:
    // Empty paths select the defaults; without `system_languages` the
    // system's own are asked when no language was saved. Throws when a
    // catalog cannot be loaded.
    explicit I18nService(std::filesystem::path settings_path = {},
                         std::filesystem::path locales_dir = {},
                         std::optional<QStringList> system_languages = std::nullopt);

    const std::string& locale() const { return locale_; }
    const std::filesystem::path& settings_path() const { return settings_path_; }

    std::string t(std::string_view key, std::initializer_list<I18nArg> params = {}) const;
    std::string t(std::string_view key, const std::vector<I18nArg>& params) const;
    // In a given language rather than the current one; safe on any thread,
    // since catalogs never change once loaded.
    std::string t_in(const std::string& locale, std::string_view key, const std::vector<I18nArg>& params = {}) const;
    // The same as UTF-16 text for widgets.
    QString tq(std::string_view key, std::initializer_list<I18nArg> params = {}) const;

    // Saves, then switches; a failure to save propagates and the language
    // stays as it was.
    void set_locale(std::string_view code);

    // Key to text; members that were null in the file are left out.
    using Catalog = std::map<std::string, std::string, std::less<>>;
    // The catalog of one language (for tests and tools).
    const Catalog& catalog(const std::string& code) const;

private:
    // The saved choice, or nothing when none of the four was saved.
    std::optional<std::string> saved_locale() const;
    void save(const std::string& code) const;

    std::filesystem::path settings_path_;
    std::map<std::string, Catalog> catalogs_;
    std::string locale_{DEFAULT_LOCALE};
};

// The process-wide instance, created with the default paths on first use.
I18nService& get_i18n();

}  // namespace tarnfold

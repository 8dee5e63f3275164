// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/unprivileged.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The order in which a folder is listed is not specified, so the names are sorted to let tests
// compare them with an exact list. That comparison also shows any temporary file left behind.
std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Names between braces made of letters only, as the texts use them.
std::set<std::string> placeholders_of(const std::string& text)
{
    // A set, so a name used twice in a text counts once and translations may put the names in
    // another order.
    std::set<std::string> names;
    // The search goes on one place after the opening brace, not after the closing one, so an inner
    // name is still found: "{a{b}" first gives "a{b", which is refused, and then "b".
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        const size_t close = text.find('}', open + 1);
        // Without a closing brace after this point no later opening brace can have one either.
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        // The test for an empty name is needed because all_of is true for an empty range, which
        // would let "{}" through. The letters are taken as unsigned char because isalpha is
        // undefined for negative values, which UTF-8 bytes can be where char is signed.
        const bool letters = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
            return std::isalpha(ch) != 0;
        });
        if (letters) names.insert(name);
    }
    return names;
}

bool begins_with_word(const std::string& text, const std::string& word)
{
    // The text must be longer than the word, which also keeps the index below in range. "{count}
    // codes" passes; "{count}" alone and "{count}x" do not.
    return text.starts_with(word) && text.size() > word.size() &&
           std::isspace(static_cast<unsigned char>(text[word.size()])) != 0;
}

// Every key the screens use, with the placeholders its text must carry.
const std::map<std::string, std::set<std::string>>& expected_keys()
{
    // Built once and returned by reference, so an iterator from one call can be compared with
    // end() from another. An empty set is a demand as well: that text must carry no placeholder.
    static const std::map<std::string, std::set<std::string>> keys{
        {"header.subtitle", {}},
        {"header.about", {}},
        {"header.aboutTitle", {}},
        {"header.aboutBody", {"name", "version", "subtitle"}},
        {"header.aboutLicence", {"licence"}},
        {"header.aboutSource", {"url"}},
        {"header.licences", {}},
        {"header.licencesTitle", {"name"}},
        {"header.licenceTab", {}},
        {"header.noticesTab", {}},
        {"header.legalFileMissing", {"file"}},
        {"header.localeErrorTitle", {}},
        {"header.localeErrorBody", {"language"}},
        {"home.selectFolder", {}},
        {"home.noFolder", {}},
        {"home.folderErrorTitle", {}},
        {"home.selectAll", {}},
        {"home.clearSelection", {}},
        {"home.summary", {"count", "noun", "participle", "size"}},
        {"home.file", {}},
        {"home.files", {}},
        {"home.selected", {}},
        {"home.selectedPlural", {}},
        {"home.generate", {}},
        {"home.noFilesTitle", {}},
        {"home.noFilesBody", {}},
        {"home.fileUnavailable", {}},
        {"home.largeTitle", {}},
        {"home.largeBody", {"codes", "duration", "fps", "size"}},
        {"home.largeCodes", {"count"}},
        {"home.largeOneCode", {}},
        {"home.largeMinutes", {"minutes"}},
        {"home.largeHours", {"hours", "minutes"}},
        {"home.largeGenerate", {}},
        {"home.generateTip", {}},
        {"home.selectFolderTip", {}},
        {"error.fileAccess", {}},
        {"error.transfer", {}},
        {"error.codes", {}},
        {"error.system", {}},
        {"error.memory", {}},
        {"error.unexpected", {}},
        {"table.tick", {}},
        {"table.untick", {}},
        {"table.openFolder", {}},
        {"table.copyPath", {}},
        {"table.copyPaths", {}},
        {"home.preparingTitle", {}},
        {"home.preparingFile", {}},
        {"home.compressing", {}},
        {"home.generating", {}},
        {"home.ready", {}},
        {"home.noCompression", {}},
        {"home.generateError", {}},
        {"home.cancel", {}},
        {"home.cancelling", {}},
        {"home.openSkippedTitle", {}},
        {"home.openSkippedBody", {"paths"}},
        {"table.name", {}},
        {"table.type", {}},
        {"table.size", {}},
        {"table.date", {}},
        {"table.emptyFolder", {}},
        {"table.noFiles", {}},
        {"preview.info", {}},
        {"preview.path", {}},
        {"type.docx", {}},
        {"type.xlsx", {}},
        {"type.xls", {}},
        {"type.pptx", {}},
        {"type.ppt", {}},
        {"type.zip", {}},
        {"type.file", {}},
        {"preview.empty", {}},
        {"preview.loading", {}},
        {"preview.unavailable", {}},
        {"preview.softError", {}},
        {"preview.passwordProtected", {}},
        {"preview.emptyDoc", {}},
        {"preview.emptySlide", {}},
        {"preview.emptyZip", {}},
        {"preview.page", {"current", "total"}},
        {"preview.fit", {}},
        {"preview.zipFile", {"count"}},
        {"preview.zipFiles", {"count"}},
        {"preview.zipFolder", {"count"}},
        {"preview.zipFolders", {"count"}},
        {"preview.zipEmpty", {}},
        {"preview.zipMore", {"count"}},
        {"preview.emptyPresentation", {}},
        {"preview.defaultSheet", {}},
        {"transfer.idProtocol", {"id"}},
        {"transfer.details", {}},
        {"transfer.original", {}},
        {"transfer.payload", {}},
        {"transfer.reduction", {}},
        {"transfer.blocks", {}},
        {"transfer.qps", {}},
        {"transfer.qpsValue", {"value"}},
        {"transfer.qrCount", {}},
        {"transfer.qrCountValue", {"count"}},
        {"transfer.qrCountSmall", {"option"}},
        {"transfer.moduleSize", {}},
        {"transfer.moduleSizeValue", {"value"}},
        {"transfer.smallCodes", {}},
        {"transfer.smallCodesSafer", {"layout"}},
        {"transfer.speed", {}},
        {"transfer.fps", {"fps"}},
        {"transfer.fpsHeld", {"fps", "held"}},
        {"transfer.eta", {}},
        {"transfer.etaHours", {"hours", "minutes"}},
        {"transfer.etaMinutes", {"minutes", "seconds"}},
        {"transfer.etaSeconds", {"seconds"}},
        {"transfer.start", {}},
        {"transfer.cancel", {}},
        {"transfer.restart", {}},
        {"transfer.pressStart", {}},
        {"transfer.receiverHint", {}},
        {"transfer.previewTitle", {}},
        {"transfer.qrError", {}},
        {"transfer.errorTitle", {}},
        {"transfer.frameCount", {"current", "total"}},
        {"transfer.startLabel", {}},
        {"transfer.endPrimaryLabel", {}},
        {"transfer.endLabel", {}},
        {"transfer.statusIdle", {"filename", "original", "transfer", "frames", "blocks", "fps", "qps"}},
        {"transfer.stepStart", {}},
        {"transfer.stepOpen", {}},
        {"transfer.stepPrimary", {}},
        {"transfer.stepBurst", {}},
        {"transfer.stepReverse", {}},
        {"transfer.stepEndPrimary", {}},
        {"transfer.stepRepair", {}},
        {"transfer.stepTail", {}},
        {"transfer.stepEnd", {}},
        {"transfer.statusIdleOneBlock", {"filename", "original", "transfer", "frames", "fps", "qps"}},
        {"transfer.timeLeft", {"time"}},
        {"transfer.errorBody", {}},
        {"transfer.layoutNotSavedTitle", {}},
        {"transfer.layoutNotSavedBody", {"details"}},
        {"transfer.cycleCount", {"cycle"}},
        {"transfer.stepHalted", {}},
        {"transfer.startTip", {"key"}},
        {"transfer.restartTip", {"key"}},
        {"transfer.stopTip", {"key"}},
        {"transfer.closeTitle", {}},
        {"transfer.closeBody", {}},
    };
    return keys;
}

TEST(I18nCatalogs, EveryLanguageHoldsEveryKeyWithItsPlaceholders)
{
    TempDir home;
    // The folder is empty, so there are no saved settings. The catalogs below are asked for by
    // code, so the language in use has no effect on the checks.
    const I18nService i18n(home.path() / "settings.json");
    for (const auto& code : SUPPORTED) {
        SCOPED_TRACE(code);
        const auto& catalog = i18n.catalog(code);
        std::set<std::string> keys;
        for (const auto& [key, text] : catalog) {
            keys.insert(key);
            EXPECT_FALSE(text.empty()) << key;
            // A key that is not in the map is passed over here and reported by the comparison of
            // the two sets below.
            const auto expected = expected_keys().find(key);
            if (expected != expected_keys().end()) {
                EXPECT_EQ(placeholders_of(text), expected->second) << key << ": " << text;
            }
        }
        std::set<std::string> wanted;
        for (const auto& [key, _] : expected_keys()) wanted.insert(key);
        // Equality works both ways: a key missing from a catalog fails, and so does one the map
        // does not know. A new text therefore has to be added to each catalog and to the map
        // together.
        EXPECT_EQ(keys, wanted);
    }
}

// French sets a narrow no-break space (U+202F) before : ; ! and ?, so the
// sign never starts a line; an address's "://" and a time's "0:24" are no
// punctuation.
TEST(I18nCatalogs, FrenchSetsANarrowNoBreakSpaceBeforeDoublePunctuation)
{
    TempDir home;
    const I18nService i18n(home.path() / "settings.json");
    for (const auto& [key, text] : i18n.catalog("fr")) {
        // In UTF-16 the narrow no-break space is one unit, while in UTF-8 it takes three bytes.
        // This lets the loop look just one place back from a sign.
        const QString value = QString::fromStdString(text);
        for (qsizetype at = 0; at < value.size(); ++at) {
            if (!QStringLiteral(":;!?").contains(value[at])) continue;
            if (value.mid(at, 3) == QStringLiteral("://")) continue;
            // Both neighbours must be digits, and both are checked to exist first. In "0:24" the
            // colon is skipped, but in "24: " it still needs its space.
            if (at > 0 && value[at - 1].isDigit() && at + 1 < value.size() && value[at + 1].isDigit()) continue;
            // A sign at the very start of a text fails too, since nothing stands before it. The
            // message shows at most the last 24 characters up to the sign, enough to find the
            // place.
            EXPECT_TRUE(at > 0 && value[at - 1] == QChar(0x202F))
                << key << ": " << value.left(at + 1).right(24).toStdString();
        }
    }
}

TEST(I18nCatalogs, SelectorTextsBeginWithTheirNumber)
{
    // The selectors read the chosen value back from the first word of the text.
    TempDir home;
    const I18nService i18n(home.path() / "settings.json");
    for (const auto& code : SUPPORTED) {
        // The lookups below use at(), which throws for a missing key and so ends the test instead
        // of comparing with an empty text.
        const auto& catalog = i18n.catalog(code);
        EXPECT_TRUE(begins_with_word(catalog.at("transfer.qrCountValue"), "{count}")) << code;
        // A marked option keeps the option's own text, number first.
        EXPECT_TRUE(begins_with_word(catalog.at("transfer.qrCountSmall"), "{option}")) << code;
        EXPECT_TRUE(begins_with_word(catalog.at("transfer.fps"), "{fps}")) << code;
    }
}

// A locales folder of small catalogs, so that fallbacks can be shown.
class I18nTranslate : public ::testing::Test {
protected:
    // Runs before each test of the fixture, and is called again by hand in
    // BrokenCatalogStopsConstruction to put the five files back in order.
    void SetUp() override
    {
        locales.write("en.json", R"({"greet": "Hello", "only.en": "English only", "pair": "{count} {noun}",
                                     "sized": "Total {size}", "nulled": "English text", "chain": "{a}!"})");
        // Spanish translates one key, sets one to null and lacks the rest, so the ways to reach
        // the English text can be told apart: a null member and a missing one.
        locales.write("es.json", R"({"greet": "Hola", "nulled": null})");
        // The two unused languages still need a file, because the service reads all four catalogs
        // when it is built and a missing one stops it. An empty object is enough.
        locales.write("pt.json", "{}");
        locales.write("fr.json", "{}");
        // Spanish is chosen here so that lookups have a language to fall back from.
        home.write("settings.json", R"({"uiLocale": "es"})");
    }

    TempDir locales;
    TempDir home;
};

TEST_F(I18nTranslate, FallsBackToEnglishThenToTheKey)
{
    const I18nService i18n(home.path() / "settings.json", locales.path());
    // If the settings were not read, the fallback cases below would still pass in English, so the
    // test stops here.
    ASSERT_EQ(i18n.locale(), "es");

    struct Case {
        std::string key;
        // A list and not a map, because the order of the arguments decides the result.
        std::vector<I18nArg> params;
        std::string expected;
    };
    // Names without an argument stay in the text as they are, and arguments without a name are
    // ignored. A key found nowhere is returned as the text and is filled in like one, so "missing
    // {count}" becomes "missing 7". In the chain cases "{a}!" turns into "{b}!" and then "done!";
    // with b first there is no "{b}" to replace yet, so it stays.
    const std::vector<Case> cases{
        {"greet", {}, "Hola"},
        {"only.en", {}, "English only"},
        {"nulled", {}, "English text"},
        {"pair", {{"count", 3}, {"noun", "files"}}, "3 files"},
        {"sized", {}, "Total {size}"},
        {"sized", {{"size", "2.0 MB"}, {"unused", "x"}}, "Total 2.0 MB"},
        {"missing.key", {}, "missing.key"},
        {"missing {count}", {{"count", 7LL}}, "missing 7"},
        // Plain substitution in the order given: a value may feed a later name.
        {"chain", {{"a", "{b}"}, {"b", "done"}}, "done!"},
        {"chain", {{"b", "done"}, {"a", "{b}"}}, "{b}!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n.t(c.key, c.params), c.expected) << c.key;
    }
    EXPECT_EQ(i18n.tq("greet"), QStringLiteral("Hola"));
}

TEST_F(I18nTranslate, BrokenCatalogStopsConstruction)
{
    struct Case {
        std::string file;
        std::optional<std::string> content;  // nullopt: the file is missing
    };
    // The ways a catalog can be unusable: absent, cut short, not an object, led by a byte-order
    // mark, or holding a value that is neither text nor null. Spanish is the chosen language, yet
    // a bad French or Portuguese file stops the service as well.
    const std::vector<Case> cases{
        {"fr.json", std::nullopt},
        {"pt.json", "{\"greet\": "},
        {"es.json", "[\"Hola\"]"},
        {"es.json", "\xEF\xBB\xBF{}"},
        {"en.json", R"({"greet": 5})"},
    };
    for (const auto& c : cases) {
        // Undoes the damage of the case before, so just one file is bad at a time. Otherwise the
        // error could name an earlier case's file.
        SetUp();
        if (c.content) {
            locales.write(c.file, *c.content);
        } else {
            fs::remove(locales.path() / c.file);
        }
        // Caught by hand instead of with EXPECT_THROW, because the message is checked too: it must
        // name the bad file, so that whoever reads it knows which of the four to mend.
        try {
            I18nService i18n(home.path() / "settings.json", locales.path());
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
        }
    }
}

TEST(I18nSettings, MalformedOrForeignSettingsStartInEnglish)
{
    struct Case {
        const char* label;
        // No value means that the file is not made at all, which is a different case from an empty
        // file.
        std::optional<std::string> content;
        std::string expected;
    };
    // The saved code has to match exactly: "ES" and "pt-BR" are refused here, although a region is
    // accepted in the system's list of languages. The member "locale" is not read, neither alone
    // nor beside "uiLocale".
    const std::vector<Case> cases{
        {"missing", std::nullopt, "en"},
        {"empty", "", "en"},
        {"byte-order mark", "\xEF\xBB\xBF{\"uiLocale\": \"es\"}", "en"},
        {"invalid JSON", "{\"uiLocale\": \"es\"", "en"},
        {"invalid UTF-8 outside a string", "{\"uiLocale\": \"es\"}\xFF", "en"},
        // A member that cannot be read spoils only itself.
        {"invalid UTF-8 in another member", "{\"uiLocale\": \"es\", \"name\": \"\xFF\"}", "es"},
        {"a number no double holds", R"({"qrPerFrame": 1e400, "uiLocale": "fr"})", "fr"},
        {"array", "[\"es\"]", "en"},
        {"unsupported code", R"({"uiLocale": "de"})", "en"},
        {"number", R"({"uiLocale": 5})", "en"},
        {"upper case", R"({"uiLocale": "ES"})", "en"},
        {"region suffix", R"({"uiLocale": "pt-BR"})", "en"},
        {"legacy member only", R"({"locale": "fr"})", "en"},
        {"saved choice", R"({"locale": "es", "uiLocale": "fr"})", "fr"},
    };
    for (const auto& c : cases) {
        TempDir home;
        const auto settings = home.path() / "settings.json";
        if (c.content) home.write("settings.json", *c.content);
        // No list of languages is passed, so with no settings file the service follows the
        // environment. The "en" of the first case presumes that the tests do not run in Spanish,
        // Portuguese or French.
        const I18nService i18n(settings);
        EXPECT_EQ(i18n.locale(), c.expected) << c.label;
    }
}

// What is not a small regular file is refused at once (a link is followed
// to its target), with one log line, and the defaults apply.
TEST(I18nSettings, HostileSettingsAreRefusedWithoutWaitingOrParsingThem)
{
    const std::string choice = R"({"uiLocale": "es"})";
    // Valid JSON that chooses Spanish, padded to `size` bytes.
    const auto padded = [](std::size_t size) {
        // The opening part is 27 bytes and the closing quote and brace are 2, so for 1,048,576
        // bytes 1,048,547 spaces are added. The size must be at least 29, or the unsigned
        // subtraction would wrap round.
        std::string text = R"({"uiLocale": "es", "pad": ")";
        text += std::string(size - text.size() - 2, ' ');
        return text + "\"}";
    };
    struct Case {
        const char* label;
        // Puts the thing to be tested at the path of the settings file. It returns nothing because
        // gtest's ASSERT macros can only be used in functions that return void.
        std::function<void(const fs::path& settings)> make;
        std::string expected;
        bool logged;
    };
    // The bound is inclusive: 1,048,576 bytes are read and one more is refused. The 100,000
    // brackets are well below it, so the size is not what gets them refused. Opening a FIFO for
    // reading normally waits for a writer, and none ever comes here; /dev/zero has no end. A link
    // to nowhere counts as a missing file and is not logged.
    const std::vector<Case> cases{
        {"one byte over 1 MiB", [&](const fs::path& s) { std::ofstream(s) << padded(1024 * 1024 + 1); }, "en", true},
        {"exactly 1 MiB", [&](const fs::path& s) { std::ofstream(s) << padded(1024 * 1024); }, "es", false},
        {"nested 100,000 deep", [](const fs::path& s) { std::ofstream(s) << std::string(100'000, '['); }, "en", true},
        {"nested 64 deep inside the choice",
         [](const fs::path& s) {
             // The object is the first level and the 63 arrays the others, which makes 64. The
             // file must be accepted and its language used, so the deep member does no harm to its
             // neighbour.
             std::ofstream(s) << R"({"uiLocale": "es", "deep": )" << std::string(63, '[') << std::string(63, ']')
                              << "}";
         },
         "es", false},
        {"a link to a regular file",
         [&](const fs::path& s) {
             std::ofstream(s.parent_path() / "real.json") << choice;
             fs::create_symlink(s.parent_path() / "real.json", s);
         },
         "es", false},
        {"a link to /dev/zero", [](const fs::path& s) { fs::create_symlink("/dev/zero", s); }, "en", true},
        {"a FIFO", [](const fs::path& s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); }, "en", true},
        {"a link to a FIFO",
         [](const fs::path& s) {
             ASSERT_EQ(::mkfifo((s.parent_path() / "pipe").c_str(), 0600), 0);
             fs::create_symlink(s.parent_path() / "pipe", s);
         },
         "en", true},
        {"a folder", [](const fs::path& s) { fs::create_directory(s); }, "en", true},
        {"a link to nowhere", [](const fs::path& s) { fs::create_symlink(s.parent_path() / "gone", s); }, "en",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const auto settings = home.path() / "settings.json";
        c.make(settings);
        // The capture has to be in place before the service is built, since the settings are read,
        // and any refusal logged, in the constructor.
        testing::LogCapture log;
        const I18nService i18n(settings);
        EXPECT_EQ(i18n.locale(), c.expected);
        const auto lines = log.messages("tarnfold.settings_file");
        // Stops the case when the count is wrong, because the first line is read below. It also
        // shows that accepted files log nothing in this category.
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            // The line names the path that was asked for, even where that is a link to something
            // else.
            EXPECT_TRUE(lines[0].contains(QString::fromStdString(settings.string()))) << lines[0].toStdString();
        }
    }
}

// Until a language is saved the first of the system's that is one of the
// four is taken, whatever its region; the saved one always wins.
TEST(I18nSettings, AFirstStartTakesTheSystemsLanguage)
{
    // The region may follow a hyphen or an underscore. In the list of three, German is passed over
    // and French wins because it comes before Spanish. With no match, or no list at all, English
    // is used.
    const std::pair<QStringList, std::string> cases[] = {
        {{"es-ES"}, "es"},
        {{"pt-BR"}, "pt"},
        {{"fr_CA"}, "fr"},
        {{"en-GB"}, "en"},
        {{"de-DE", "fr-FR", "es-ES"}, "fr"},
        {{"de-DE"}, "en"},
        {{"zh-Hant-TW", "C"}, "en"},
        {{}, "en"},
    };
    for (const auto& [languages, expected] : cases) {
        SCOPED_TRACE(languages.join(',').toStdString());
        EXPECT_EQ(first_start_locale(languages), expected);
        TempDir home;
        const fs::path settings = home.path() / "settings.json";
        // The empty second argument stands for the locales folder and leaves the service with its
        // usual catalogs.
        EXPECT_EQ(I18nService(settings, {}, languages).locale(), expected);
        EXPECT_FALSE(fs::exists(settings)) << "following the system writes nothing";
        I18nService chosen(settings, {}, languages);
        // The choice must differ from the language in use, because choosing the current one writes
        // nothing and the next start would have nothing to read. Hence French where Portuguese is
        // already in use.
        chosen.set_locale(expected == "pt" ? "fr" : "pt");
        EXPECT_EQ(I18nService(settings, {}, languages).locale(), expected == "pt" ? "fr" : "pt");
    }
}

// The environment a desktop session sets: LANGUAGE's list first, else LANG.
// Qt reads it once per process, so each case runs this binary again.
TEST(I18nSettings, TheSystemsLanguageIsReadFromTheEnvironment)
{
    // The variable is set only in the runs started below. Such a run makes this one check and
    // returns; without the return it would start further runs of itself without end.
    if (const char* expected = std::getenv("POLLENWICK_EXPECTED_LOCALE")) {
        TempDir home;
        EXPECT_EQ(I18nService(home.path() / "settings.json").locale(), expected);
        return;
    }
    struct Case {
        const char* lang;
        const char* language;
        const char* expected;
    };
    // In the last case LANGUAGE goes before LANG: "de" is none of the four, so "pt" is taken from
    // the list.
    const Case cases[] = {
        {"es_ES.UTF-8", "", "es"}, {"pt_BR.UTF-8", "", "pt"}, {"fr_FR.UTF-8", "", "fr"},
        {"en_US.UTF-8", "", "en"}, {"de_DE.UTF-8", "", "en"}, {"de_DE.UTF-8", "de:pt", "pt"},
    };
    TempDir logs, tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.language);
        // The program starts itself through /proc/self/exe, limited to this test by the filter.
        // The filter repeats the test's name, so the two must be renamed together or the new run
        // would check nothing. LC_ALL and LC_MESSAGES are emptied because they go before LANG and
        // would hide the case's value.
        const auto run = testing::wait_tool(
            testing::spawn_tool(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=I18nSettings.TheSystemsLanguageIsReadFromTheEnvironment"},
                                tmp.path(), logs.path(),
                                {std::string("LANG=") + c.lang, std::string("LANGUAGE=") + c.language, "LC_ALL=",
                                 "LC_MESSAGES=", std::string("POLLENWICK_EXPECTED_LOCALE=") + c.expected}),
            logs.path());
        // A failed check in the other run comes back as a status other than zero, and its output
        // is shown here.
        EXPECT_EQ(run.status, 0) << run.out;
    }
}

TEST(I18nSettings, NormalizeLocaleAcceptsOnlyTheFourCodes)
{
    for (const auto& code : SUPPORTED) EXPECT_EQ(normalize_locale(code), code);
    // The match is exact: case is not folded, a region is not cut off and spaces are not trimmed.
    for (const char* other : {"", "de", "EN", "es-ES", " fr"}) EXPECT_EQ(normalize_locale(other), "en") << other;
}

TEST(I18nSettings, DefaultPathIsInTheHomeFolder)
{
    TempDir home;
    const char* previous = std::getenv("HOME");
    // Copied before HOME is changed, because setenv may make the pointer from getenv invalid.
    // Afterwards the pointer serves only to tell whether HOME was set.
    const std::string saved = previous ? previous : "";
    ::setenv("HOME", home.path().c_str(), 1);
    const auto path = default_settings_path();
    // HOME is put back before the result is checked, so later tests in this process find it as it
    // was. If it was not set before, it is removed and not left empty.
    if (previous) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
    EXPECT_EQ(path, home.path() / ".brisklet" / "settings.json");
}

TEST(I18nSettings, FirstChoiceWritesAFreshFileInAMissingFolder)
{
    TempDir home;
    // Two levels of folders are missing, so the save has to create them both.
    const auto settings = home.path() / ".brisklet" / "nested" / "settings.json";
    I18nService i18n(settings);
    i18n.set_locale("es");
    EXPECT_EQ(i18n.locale(), "es");
    // The exact bytes are fixed: a new file has one member per line, indented by two spaces, and
    // ends with a line break.
    EXPECT_EQ(testing::read_text(settings), "{\n  \"uiLocale\": \"es\"\n}\n");
    // Nothing but the settings file is left beside it.
    EXPECT_EQ(folder_names(settings.parent_path()), std::vector<std::string>{"settings.json"});

    // The next start reads the choice back.
    EXPECT_EQ(I18nService(settings).locale(), "es");
}

TEST(I18nSettings, ChangeKeepsOtherMembersInOrderAndDropsTheLegacyMember)
{
    TempDir home;
    // The old "locale" stands before "uiLocale", so the change must remove one member and replace
    // another in place. The nested object, the list and the letters outside ASCII would show any
    // rewriting of the rest.
    const auto settings = home.write("settings.json",
                                     R"({"window": {"w": 800, "h": 600}, "locale": "es", "uiLocale": "en",)"
                                     R"( "zeta": [1, 2], "label": "Añadir ñandú 🐦"})");
    I18nService i18n(settings);
    i18n.set_locale("fr");
    // The other members as they were written, byte for byte.
    EXPECT_EQ(testing::read_text(settings),
              R"({"window": {"w": 800, "h": 600}, "uiLocale": "fr", "zeta": [1, 2], "label": "Añadir ñandú 🐦"})");
    EXPECT_EQ(folder_names(home.path()), std::vector<std::string>{"settings.json"});
}

TEST(I18nSettings, NewLocaleMemberIsAppendedAfterTheOthers)
{
    TempDir home;
    const auto settings = home.write("settings.json", "{\n  \"theme\": \"dark\",\n  \"locale\": \"pt\"\n}\n");
    I18nService i18n(settings);
    // The old member says "pt" but is not read. That makes the choice of "pt" below a real change,
    // which is saved.
    EXPECT_EQ(i18n.locale(), "en");
    i18n.set_locale("pt");
    // The new member takes the line breaks and indentation the file already uses, and no stray
    // comma is left where the old one was removed.
    EXPECT_EQ(testing::read_text(settings), "{\n  \"theme\": \"dark\",\n  \"uiLocale\": \"pt\"\n}\n");
}

// What is not an object of members may be anything of the user's: it is
// never replaced, and the language is not changed, as for any failed save.
TEST(I18nSettings, AFileThatIsNotAnObjectIsNeverReplaced)
{
    for (const std::string content : {"[\"es\", 1]", "{broken", "\xEF\xBB\xBF{\"theme\": \"dark\"}"}) {
        TempDir home;
        const auto settings = home.write("settings.json", content);
        I18nService i18n(settings);
        // An object behind a byte-order mark counts as unreadable as well. The language in use is
        // "en", so asking for "pt" does try to save, and the refusal comes as the same kind of
        // error as a failed write.
        EXPECT_THROW(i18n.set_locale("pt"), fs::filesystem_error) << content;
        EXPECT_EQ(i18n.locale(), "en");
        EXPECT_EQ(testing::read_text(settings), content);
    }
}

TEST(I18nSettings, ChoosingTheCurrentLanguageWritesNothing)
{
    TempDir home;
    const auto missing = home.path() / "settings.json";
    I18nService fresh(missing);
    // English is in use without ever having been saved, and choosing it does not create the file.
    fresh.set_locale("en");
    fresh.set_locale("de");  // normalised to the current "en"
    EXPECT_FALSE(fs::exists(missing));

    TempDir other;
    const auto compact = other.write("settings.json", R"({"uiLocale":"es"})");
    I18nService saved(compact);
    // Here the choice is already in the file, and its text must stay as it is.
    saved.set_locale("es");
    EXPECT_EQ(testing::read_text(compact), R"({"uiLocale":"es"})");
}

TEST(I18nSettings, UnsupportedChoiceFallsBackToEnglishAndIsSaved)
{
    TempDir home;
    const auto settings = home.write("settings.json", R"({"uiLocale": "fr"})");
    I18nService i18n(settings);
    // The code is first turned into "en". As that differs from the saved "fr", it is written,
    // unlike the "de" of the test before, which changed nothing.
    i18n.set_locale("de");
    EXPECT_EQ(i18n.locale(), "en");
    EXPECT_EQ(testing::read_text(settings), R"({"uiLocale": "en"})");
}

TEST(I18nSettings, FailureToSaveReachesTheCallerAndKeepsTheLanguage)
{
    // Dialogs read the language from here: switching without saving would
    // put them in another language than the screens.
    TempDir home;
    // A regular file stands where the folder should be, so the settings can neither be read nor be
    // given a folder to live in.
    const auto blocker = home.write("not-a-folder", "x");
    I18nService i18n(blocker / "settings.json");
    EXPECT_THROW(i18n.set_locale("fr"), fs::filesystem_error);
    EXPECT_EQ(i18n.locale(), "en");

    TempDir other;
    // This time a folder has the name of the settings file itself. Reading refuses it and starts
    // in English, and saving must not replace it.
    fs::create_directory(other.path() / "settings.json");
    I18nService folder(other.path() / "settings.json");
    EXPECT_THROW(folder.set_locale("es"), fs::filesystem_error);
    EXPECT_EQ(folder.locale(), "en");
    // Not only the reported code but also the texts handed out must still be English after the
    // failed save.
    EXPECT_EQ(folder.t("header.about"), folder.catalog("en").at("header.about"));
}

TEST(I18nSettings, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir home;
    const auto folder = home.path() / "locked";
    fs::create_directory(folder);
    // Spanish is saved, so the choice of Portuguese below is a change and the write is really
    // tried.
    const std::string original = R"({"theme": "dark", "uiLocale": "es"})";
    std::ofstream(folder / "settings.json") << original;
    // Catalogs are read here, where the build tree is surely readable.
    I18nService i18n(folder / "settings.json");

    // Root ignores folder permissions: the write is tried as an ordinary user.
    testing::run_unprivileged(
        [&] {
            ::chmod(folder.c_str(), 0555);
            // Mode 0555 lets the folder be read but no file be created or replaced in it. The type
            // expected is system_error, the base of filesystem_error, so either is accepted. The
            // folder is made writable again afterwards so that it can be cleared away.
            EXPECT_THROW(i18n.set_locale("pt"), std::system_error);
            ::chmod(folder.c_str(), 0755);
        },
        {home.path()});
    EXPECT_EQ(testing::read_text(folder / "settings.json"), original);
    // A save that fails half-way must take its own file with it, so only the settings file may be
    // listed.
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tarnfold

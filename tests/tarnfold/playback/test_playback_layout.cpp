// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/playback/playback_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tarnfold/i18n.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks how the codes per frame and the frame rate are loaded from settings.json and saved to it.
// Loading replaces each unusable value with its own default, 4 or 24, and does not fail even
// without a file. Saving is compared as exact text, since the file also holds members that belong
// to others. Each scenario has a temporary folder of its own.
TEST(PlaybackLayout, StoredValuesOutsideTheOptionsFallBackToTheDefaults)
{
    struct Case {
        const char* label;
        std::optional<std::string> content;
        PlaybackLayout expected;
    };
    // The wrap-around row holds 2^32 + 2 and 2^32 + 10, which would pass as 2 and 10 if cut to 32
    // bits before the check.
    const Case cases[] = {
        {"first start, no file", std::nullopt, {4, 24}},
        {"a saved choice", R"({"qrPerFrame": 2, "framesPerSecond": 10})", {2, 10}},
        {"each member on its own", R"({"qrPerFrame": 1, "framesPerSecond": 0})", {1, 24}},
        {"numbers no selector offers", R"({"qrPerFrame": 3, "framesPerSecond": 7})", {4, 24}},
        {"beyond the ranges", R"({"qrPerFrame": -4, "framesPerSecond": 48})", {4, 24}},
        {"an int's wrap-around of 2 and 10", R"({"qrPerFrame": 4294967298, "framesPerSecond": 4294967306})",
         {4, 24}},
        {"text and a fraction", R"({"qrPerFrame": "2", "framesPerSecond": 10.0})", {4, 24}},
        {"booleans", R"({"qrPerFrame": true, "framesPerSecond": false})", {4, 24}},
        {"null", R"({"qrPerFrame": null, "framesPerSecond": null})", {4, 24}},
        {"not an object", "[2, 10]", {4, 24}},
        {"not JSON", R"({"qrPerFrame": 2,)", {4, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const fs::path path = home.path() / "settings.json";
        // Without content no file is written, so the path names nothing.
        if (c.content) home.write("settings.json", *c.content);
        EXPECT_EQ(load_playback_layout(SettingsFile(path)), c.expected);
    }
}

// The language and the layout share one file: saving either keeps the other.
TEST(PlaybackLayout, SavingKeepsTheLanguageAndOtherMembers)
{
    TempDir home;
    const fs::path path = home.write("settings.json", R"({"theme": "dark", "uiLocale": "es"})");
    const SettingsFile settings(path);

    // Members already there keep their order and the new ones follow them.
    save_playback_layout(settings, {2, 10});
    EXPECT_EQ(testing::read_text(path),
              "{\n  \"theme\": \"dark\",\n  \"uiLocale\": \"es\",\n  \"qrPerFrame\": 2,\n"
              "  \"framesPerSecond\": 10\n}\n");
    EXPECT_EQ(I18nService(path).locale(), "es");

    // Written through another object while settings stays alive. The later save still keeps "fr",
    // so settings does not write back an older copy of the file.
    I18nService(path).set_locale("fr");
    EXPECT_EQ(load_playback_layout(settings), (PlaybackLayout{2, 10}));

    // A new choice replaces the old one in place.
    save_playback_layout(settings, {1, 24});
    EXPECT_EQ(testing::read_text(path), "{\n  \"theme\": \"dark\",\n  \"uiLocale\": \"fr\",\n  \"qrPerFrame\": 1,\n"
                               "  \"framesPerSecond\": 24\n}\n");
    EXPECT_EQ(load_playback_layout(settings), (PlaybackLayout{1, 24}));
}

TEST(PlaybackLayout, AFirstSaveMakesTheFolderAndAFailedOneThrows)
{
    TempDir home;
    // The folder does not exist yet; the save has to make it.
    const SettingsFile fresh(home.path() / ".brisklet" / "settings.json");
    save_playback_layout(fresh, {1, 3});
    EXPECT_EQ(testing::read_text(fresh.path()), "{\n  \"qrPerFrame\": 1,\n  \"framesPerSecond\": 3\n}\n");

    // A plain file stands where the parent folder should be, so the folder cannot be made.
    const fs::path blocker = home.write("not-a-folder", "x");
    EXPECT_THROW(save_playback_layout(SettingsFile(blocker / "settings.json"), {2, 10}), fs::filesystem_error);
}

}  // namespace
}  // namespace tarnfold

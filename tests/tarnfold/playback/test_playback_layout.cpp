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

// A codes per frame that was never chosen is the caller's, which follows
// the screen: 2 in these cases.
TEST(PlaybackLayout, StoredValuesOutsideTheOptionsFallBackToTheDefaults)
{
    struct Case {
        const char* label;
        std::optional<std::string> content;
        PlaybackLayout expected;
    };
    const Case cases[] = {
        {"first start, no file", std::nullopt, {2, 24}},
        {"a saved choice", R"({"qrPerFrame": 4, "framesPerSecond": 10})", {4, 10}},
        {"each member on its own", R"({"qrPerFrame": 1, "framesPerSecond": 0})", {1, 24}},
        {"numbers no selector offers", R"({"qrPerFrame": 3, "framesPerSecond": 7})", {2, 24}},
        {"beyond the ranges", R"({"qrPerFrame": -4, "framesPerSecond": 48})", {2, 24}},
        {"an int's wrap-around of 4 and 10", R"({"qrPerFrame": 4294967300, "framesPerSecond": 4294967306})",
         {2, 24}},
        {"text and a fraction", R"({"qrPerFrame": "4", "framesPerSecond": 10.0})", {2, 24}},
        {"booleans", R"({"qrPerFrame": true, "framesPerSecond": false})", {2, 24}},
        {"null", R"({"qrPerFrame": null, "framesPerSecond": null})", {2, 24}},
        {"not an object", "[4, 10]", {2, 24}},
        {"not JSON", R"({"qrPerFrame": 4,)", {2, 24}},
        {"a number no double holds, beside a choice", R"({"qrPerFrame": 1e400, "framesPerSecond": 10})", {2, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const fs::path path = home.path() / "settings.json";
        if (c.content) home.write("settings.json", *c.content);
        EXPECT_EQ(load_playback_layout(SettingsFile(path), 2), c.expected);
    }
}

// Four codes where they get 4 screen pixels a module in the full-screen
// area, two below: at the edge, one pixel of height decides.
TEST(PlaybackLayout, AFirstStartTakesFourCodesOnlyWhereTheirModulesAreNotSmall)
{
    constexpr int modules = 141;  // a SHARD code with its quiet zone
    struct Case {
        QSize area;
        int expected;
    };
    const Case cases[] = {
        {{2400, 1199}, 4},  // cells of 564 pixels: 4 a module
        {{2400, 1198}, 2},  // 563: just under
        {{1199, 2400}, 4},  // the width bounds a portrait screen's cells
        {{1198, 2400}, 2},
        {{1334, 670}, 2},
        {{3808, 2080}, 4},
        {{0, 0}, 2},  // not laid out: the smallest cells
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()));
        EXPECT_EQ(first_start_qr_count(c.area, modules), c.expected);
    }
}

// The language and the layout share one file: saving either keeps the other.
TEST(PlaybackLayout, SavingKeepsTheLanguageAndOtherMembers)
{
    TempDir home;
    const fs::path path = home.write("settings.json", R"({"theme": "dark", "uiLocale": "es"})");
    const SettingsFile settings(path);

    save_playback_layout(settings, {2, 10});
    EXPECT_EQ(testing::read_text(path), R"({"theme": "dark", "uiLocale": "es", "qrPerFrame": 2, "framesPerSecond": 10})");
    EXPECT_EQ(I18nService(path).locale(), "es");

    I18nService(path).set_locale("fr");
    EXPECT_EQ(load_playback_layout(settings), (PlaybackLayout{2, 10}));

    // A new choice replaces the old one in place.
    save_playback_layout(settings, {1, 24});
    EXPECT_EQ(testing::read_text(path), R"({"theme": "dark", "uiLocale": "fr", "qrPerFrame": 1, "framesPerSecond": 24})");
    EXPECT_EQ(load_playback_layout(settings), (PlaybackLayout{1, 24}));
}

// A number no double holds spoils only its own member: the language still
// reads, and saving the layout keeps another program's member as it was.
TEST(PlaybackLayout, AMemberThatCannotBeReadFallsBackAlone)
{
    TempDir home;
    const fs::path path =
        home.write("settings.json", "{\n  \"uiLocale\": \"fr\",\n  \"qrPerFrame\": 1e400,\n  \"theirs\": [1E400]\n}\n");
    EXPECT_EQ(I18nService(path).locale(), "fr");
    const SettingsFile settings(path);
    EXPECT_EQ(load_playback_layout(settings, 2), (PlaybackLayout{2, 24}));

    save_playback_layout(settings, {2, 24});
    EXPECT_EQ(testing::read_text(path), "{\n  \"uiLocale\": \"fr\",\n  \"qrPerFrame\": 2,\n  \"theirs\": [1E400],\n"
                                        "  \"framesPerSecond\": 24\n}\n");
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

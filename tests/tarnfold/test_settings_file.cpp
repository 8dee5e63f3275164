// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/settings_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/unprivileged.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using Json = SettingsFile::Json;
using testing::TempDir;

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each member is read alone: one that cannot be held is left out, and
// logged, without costing the others; what is not one object reads as none.
TEST(SettingsFile, EachMemberIsReadAlone)
{
    struct Case {
        const char* label;
        std::string content;
        std::optional<std::string> members;  // their JSON, or none at all
        bool logged;
    };
    const std::vector<Case> cases{
        {"a number no double holds", R"({"qrPerFrame": 1e400, "uiLocale": "fr", "x": {"y": [1]}})",
         R"({"uiLocale":"fr","x":{"y":[1]}})", true},
        {"its negative", R"({"uiLocale": "fr", "qrPerFrame": -1e400})", R"({"uiLocale":"fr"})", true},
        {"a whole number beyond 64 bits, held as a double", R"({"n": 123456789012345678901234567890})",
         R"({"n":1.2345678901234568e+29})", false},
        {"a value not UTF-8", "{\"name\": \"\xFF\", \"uiLocale\": \"fr\"}", R"({"uiLocale":"fr"})", true},
        {"a name not UTF-8", "{\"\xC3\": 1, \"uiLocale\": \"fr\"}", R"({"uiLocale":"fr"})", true},
        {"a lone surrogate", R"({"s": "\ud800", "uiLocale": "fr"})", R"({"uiLocale":"fr"})", true},
        {"a control character in a string", "{\"s\": \"a\tb\", \"uiLocale\": \"fr\"}", R"({"uiLocale":"fr"})", true},
        {"an unknown escape", R"({"s": "\q", "uiLocale": "fr"})", R"({"uiLocale":"fr"})", true},
        {"an escaped name", R"({"\u0075iLocale": "fr"})", R"({"uiLocale":"fr"})", false},
        {"a name given twice: the last counts", R"({"uiLocale": "es", "uiLocale": "fr"})", R"({"uiLocale":"fr"})",
         false},
        {"even when the last cannot be read", R"({"qrPerFrame": 4, "qrPerFrame": 1e400})", "{}", true},
        {"63 levels inside the object", "{\"deep\": " + nested(63) + ", \"uiLocale\": \"fr\"}",
         "{\"deep\":" + nested(63) + ",\"uiLocale\":\"fr\"}", false},
        {"64 levels inside", "{\"deep\": " + nested(64) + ", \"uiLocale\": \"fr\"}", R"({"uiLocale":"fr"})", true},
        {"500,000 levels inside", "{\"deep\": " + nested(500'000) + ", \"uiLocale\": \"fr\"}",
         R"({"uiLocale":"fr"})", true},
        {"an empty file", "", "{}", false},
        {"blank lines", " \n\t\r\n", "{}", false},
        {"an empty object", " {\n} \n", "{}", false},
        {"an array", "[1, 2]", std::nullopt, true},
        {"a string", R"("fr")", std::nullopt, true},
        {"a byte-order mark", "\xEF\xBB\xBF{\"uiLocale\": \"fr\"}", std::nullopt, true},
        {"a comment", "{\"uiLocale\": \"fr\" /* mine */}", std::nullopt, true},
        {"a line comment first", "// mine\n{\"uiLocale\": \"fr\"}", std::nullopt, true},
        {"a comma before the brace", R"({"uiLocale": "fr",})", std::nullopt, true},
        {"a comma alone", "{,}", std::nullopt, true},
        {"a comma before a nested brace", R"({"a": {"b": 1,}})", std::nullopt, true},
        {"a comma before a bracket", R"({"a": [1,]})", std::nullopt, true},
        {"text after the object", R"({"uiLocale": "fr"} x)", std::nullopt, true},
        {"a second object", R"({"uiLocale": "fr"}{})", std::nullopt, true},
        {"a NUL byte after the object", std::string("{\"uiLocale\": \"fr\"}\0", 19), std::nullopt, true},
        {"cut short", R"({"uiLocale": "fr")", std::nullopt, true},
        {"cut inside a string", R"({"uiLocale": "fr)", std::nullopt, true},
        {"cut after a backslash", "{\"uiLocale\": \"fr\\", std::nullopt, true},
        {"cut inside a member", R"({"a": [1, {"b": )", std::nullopt, true},
        {"no colon", R"({"uiLocale" "fr"})", std::nullopt, true},
        {"a name not quoted", R"({uiLocale: "fr"})", std::nullopt, true},
        {"single quotes", R"({'uiLocale': 'fr'})", std::nullopt, true},
        {"a leading zero", R"({"n": 01})", std::nullopt, true},
        {"a point without digits", R"({"n": 1.})", std::nullopt, true},
        {"an exponent without digits", R"({"n": 1e+})", std::nullopt, true},
        {"a minus alone", R"({"n": -})", std::nullopt, true},
        {"a word cut short", R"({"b": tru})", std::nullopt, true},
        {"a word too long", R"({"b": nullx})", std::nullopt, true},
        {"an unclosed array", "{\"a\": " + std::string(100'000, '[') + "}", std::nullopt, true},
        {"a file over 1 MiB", "{\"a\": \"" + std::string(1024 * 1024, ' ') + "\"}", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const SettingsFile settings(home.write("settings.json", c.content));
        testing::LogCapture log;
        const std::optional<Json> read = settings.read();
        ASSERT_EQ(read.has_value(), c.members.has_value());
        if (read) {
            EXPECT_EQ(read->dump(), *c.members);
        }
        const auto lines = log.messages("tarnfold.settings_file");
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_TRUE(lines[0].contains(QString::fromStdString(settings.path().string())));
        }
    }
}

// A change rewrites the members it changes and nothing else: the other
// members, the spacing and the line ends stay as the file had them.
TEST(SettingsFile, AChangeRewritesOnlyItsOwnMembers)
{
    const auto set = [](std::string name, Json value) {
        return [=](Json& members) { members[name] = value; };
    };
    const auto remove = [](std::string name) { return [=](Json& members) { members.erase(name); }; };
    struct Case {
        const char* label;
        std::string before;
        std::function<void(Json&)> change;
        std::string after;
    };
    const std::vector<Case> cases{
        {"a value in place", "{\n\t\"a\" :  [1,2],\n\t\"k\" :  1 ,\n\t\"z\":null\n}", set("k", 2),
         "{\n\t\"a\" :  [1,2],\n\t\"k\" :  2 ,\n\t\"z\":null\n}"},
        {"appended on a line of its own", "{\n    \"a\": 1\n}\n", set("k", "ñandú"),
         "{\n    \"a\": 1,\n    \"k\": \"ñandú\"\n}\n"},
        {"with the file's line ends", "{\r\n  \"a\": 1\r\n}\r\n", set("k", 2),
         "{\r\n  \"a\": 1,\r\n  \"k\": 2\r\n}\r\n"},
        {"after a blank line, the indent only", "{\n  \"a\": 1,\n\n  \"b\": 2\n}", set("k", 3),
         "{\n  \"a\": 1,\n\n  \"b\": 2,\n  \"k\": 3\n}"},
        {"on one line", R"({"a": 1, "b": 2})", set("k", 3), R"({"a": 1, "b": 2, "k": 3})"},
        {"one member, spaced", R"({"a": 1})", set("k", 3), R"({"a": 1, "k": 3})"},
        {"one member, compact", R"({"a":1})", set("k", 3), R"({"a":1,"k":3})"},
        {"into an empty object", "{}", set("k", 3), "{\n  \"k\": 3\n}"},
        {"into a blank one", " { \n } \n", set("k", 3), " {\n  \"k\": 3\n} \n"},
        {"into an empty file, as a fresh one", "", set("k", 3), "{\n  \"k\": 3\n}\n"},
        {"the first removed", "{\n  \"a\": 1,\n  \"b\": 2\n}", remove("a"), "{\n  \"b\": 2\n}"},
        {"the last removed", "{\n  \"a\": 1,\n  \"b\": 2\n}", remove("b"), "{\n  \"a\": 1\n}"},
        {"one in the middle", R"({"a": 1, "b": 2, "c": 3})", remove("b"), R"({"a": 1, "c": 3})"},
        {"the only one", "{\n  \"a\": 1\n}\n", remove("a"), "{\n}\n"},
        {"every copy of a name removed", R"({"a": 1, "b": 2, "a": 3})", remove("a"), R"({"b": 2})"},
        {"one copy left when set, at the last's place", R"({"k": 1, "x": 0, "k": 2})", set("k", 3),
         R"({"x": 0, "k": 3})"},
        {"another's copies stay", R"({"x": 1, "x": 2, "k": 1})", set("k", 2), R"({"x": 1, "x": 2, "k": 2})"},
        {"an unreadable value replaced in place", R"({"k": 1e400, "z": 1})", set("k", 2), R"({"k": 2, "z": 1})"},
        {"another's unreadable values kept", "{\"big\": 1e400, \"bad\": \"\xFF\", \"k\": 1}", set("k", 2),
         "{\"big\": 1e400, \"bad\": \"\xFF\", \"k\": 2}"},
        {"2.0 is not 2 to the reader", R"({"k": 2.0})", set("k", 2), R"({"k": 2})"},
        {"a deep member of another's kept", "{\"d\": " + nested(100) + ", \"k\": 1}", set("k", 2),
         "{\"d\": " + nested(100) + ", \"k\": 2}"},
        {"an object as a value", R"({"k": 1})", set("k", Json{{"w", 800}}), R"({"k": {"w":800}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const SettingsFile settings(home.write("settings.json", c.before));
        settings.update(c.change);
        EXPECT_EQ(testing::read_text(settings.path()), c.after);
        EXPECT_EQ(testing::entries_of(home.path()).size(), 1u) << "no temporary left";
    }
}

// The same values again, or a change of nothing, leave the file alone:
// another program's way of writing it stays, and so does the file itself.
TEST(SettingsFile, NothingChangedWritesNothing)
{
    TempDir home;
    const std::string text = "{ \"k\" : 2 , \"z\" : 1e400 }";
    const SettingsFile settings(home.write("settings.json", text));
    struct stat before {};
    ASSERT_EQ(::stat(settings.path().c_str(), &before), 0);
    settings.update([](Json& members) { members["k"] = 2; });
    settings.update([](Json&) {});
    struct stat after {};
    ASSERT_EQ(::stat(settings.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testing::read_text(settings.path()), text);

    const SettingsFile missing(home.path() / "none" / "settings.json");
    missing.update([](Json&) {});
    EXPECT_FALSE(fs::exists(missing.path()));
}

// What the app could not read as one object may be anything of the user's:
// it is never replaced, and the caller hears it was not saved.
TEST(SettingsFile, AFileThatIsNotOneObjectIsNeverReplaced)
{
    const std::vector<std::string> contents{
        "[\"fr\"]", "\"fr\"", "{broken", "\xEF\xBB\xBF{\"uiLocale\": \"fr\"}", "{\"uiLocale\": \"fr\" // mine\n}",
        "{\"uiLocale\": \"fr\"}\n{\"uiLocale\": \"es\"}", std::string(1024 * 1024 + 1, ' '),
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.substr(0, 40));
        TempDir home;
        const SettingsFile settings(home.write("settings.json", content));
        EXPECT_THROW(settings.update([](Json& members) { members["k"] = 2; }), fs::filesystem_error);
        EXPECT_EQ(testing::read_text(settings.path()), content);
        EXPECT_EQ(testing::entries_of(home.path()).size(), 1u);
    }

    // Nor is one grown past what would be read back.
    TempDir home;
    const std::string full = "{\"pad\": \"" + std::string(1024 * 1024 - 12, ' ') + "\"}";
    const SettingsFile settings(home.write("settings.json", full));
    ASSERT_TRUE(settings.read());
    EXPECT_THROW(settings.update([](Json& members) { members["k"] = 2; }), fs::filesystem_error);
    EXPECT_EQ(testing::read_text(settings.path()), full);
}

TEST(SettingsFile, AWriteKeepsTheFilesPermissions)
{
    TempDir home;
    const SettingsFile settings(home.write("settings.json", "{}"));
    ASSERT_EQ(::chmod(settings.path().c_str(), 0640), 0);
    settings.update([](Json& members) { members["k"] = 2; });
    EXPECT_EQ(fs::status(settings.path()).permissions(), fs::perms(0640));
}

// A link is written through only to a regular file in a folder of the
// user's, and stays a link; anything else it leads to is left as it is.
struct LinkCase {
    const char* label;
    // Makes `link` lead somewhere from `own`, a folder of the user's, or
    // `foreign`, another user's; gives what the link finally leads to.
    std::function<fs::path(const fs::path& link, const fs::path& own, const fs::path& foreign)> make;
    bool written;
    bool needs_root;  // another user's folder cannot be made otherwise
};

fs::path make_file(const fs::path& path, const std::string& content, fs::perms mode)
{
    std::ofstream(path) << content;
    fs::permissions(path, mode);
    return path;
}

const std::vector<LinkCase>& link_cases()
{
    static const std::vector<LinkCase> cases{
        {"a character device",
         [](const fs::path& link, const fs::path& own, const fs::path&) {
             // Root makes its own: a mistake must never replace the system's /dev/null.
             fs::path device = "/dev/null";
             if (::geteuid() == 0) {
                 device = own / "null";
                 EXPECT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod";
             }
             fs::create_symlink(device, link);
             return device;
         },
         false, false},
        {"a FIFO",
         [](const fs::path& link, const fs::path& own, const fs::path&) {
             EXPECT_EQ(::mkfifo((own / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", link);
             return own / "pipe";
         },
         false, false},
        {"a folder",
         [](const fs::path& link, const fs::path& own, const fs::path&) {
             fs::create_directory(own / "folder");
             fs::create_symlink(own / "folder", link);
             return own / "folder";
         },
         false, false},
        {"nowhere",
         [](const fs::path& link, const fs::path& own, const fs::path&) {
             fs::create_symlink(own / "gone.json", link);
             return own / "gone.json";
         },
         false, false},
        {"a file in another user's folder",
         [](const fs::path& link, const fs::path&, const fs::path& foreign) {
             fs::create_symlink(make_file(foreign / "theirs.json", "{}", fs::perms(0666)), link);
             return foreign / "theirs.json";
         },
         false, true},
        {"a file in a folder of the user's",
         [](const fs::path& link, const fs::path& own, const fs::path&) {
             fs::create_directory(own / "dotfiles");
             make_file(own / "dotfiles" / "settings.json", "{\"a\": 1}", fs::perms(0640));
             fs::create_symlink("dotfiles/settings.json", link);
             return own / "dotfiles" / "settings.json";
         },
         true, false},
        {"a link to a link to one",
         [](const fs::path& link, const fs::path& own, const fs::path&) {
             fs::create_directory(own / "dotfiles");
             make_file(own / "dotfiles" / "real.json", "{\"a\": 1}", fs::perms(0640));
             fs::create_symlink(own / "dotfiles" / "real.json", own / "dotfiles" / "settings.json");
             fs::create_symlink(own / "dotfiles" / "settings.json", link);
             return own / "dotfiles" / "real.json";
         },
         true, false},
    };
    return cases;
}

// What a save left behind in `folders`: nothing, when it is done.
std::vector<fs::path> temporaries(const std::vector<fs::path>& folders)
{
    std::vector<fs::path> found;
    for (const fs::path& folder : folders) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().extension() == ".tmp") found.push_back(entry.path());
        }
    }
    return found;
}

void check_links(bool unprivileged)
{
    const bool root = ::geteuid() == 0;
    for (const LinkCase& c : link_cases()) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && !root) {
            std::printf("[  SKIPPED ] a link to %s: only root can make another user's folder\n", c.label);
            continue;
        }
        TempDir home;
        TempDir foreign;
        // Anyone may write in it: only its owner makes it another's.
        fs::permissions(foreign.path(), fs::perms::all);
        if (root && !unprivileged) {
            ASSERT_EQ(::chown(foreign.path().c_str(), testing::UNPRIVILEGED_ID, testing::UNPRIVILEGED_ID), 0);
        }
        const fs::path link = home.path() / "settings.json";
        const fs::path target = c.make(link, home.path(), foreign.path());
        const fs::file_type type = fs::symlink_status(target).type();
        const bool regular = type == fs::file_type::regular;
        const std::string content = regular ? testing::read_text(target) : "";
        const fs::perms mode = fs::symlink_status(target).permissions();

        const auto check = [&] {
            const SettingsFile settings(link);
            const auto save = [&] { settings.update([](Json& members) { members["k"] = 2; }); };
            if (c.written) {
                EXPECT_NO_THROW(save());
                EXPECT_EQ(testing::read_text(target), "{\"a\": 1, \"k\": 2}");
                EXPECT_EQ(fs::symlink_status(target).permissions(), mode);
            } else {
                EXPECT_THROW(save(), fs::filesystem_error);
                EXPECT_EQ(fs::symlink_status(target).type(), type);
                if (regular) {
                    EXPECT_EQ(testing::read_text(target), content);
                }
            }
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_TRUE(temporaries({home.path(), foreign.path()}).empty());
        };
        if (unprivileged) testing::run_unprivileged(check, {home.path()});
        else check();
    }
}

TEST(SettingsFileLinks, AsThisUser)
{
    check_links(false);
}

TEST(SettingsFileLinks, AsAnOrdinaryUser)
{
    check_links(true);
}

}  // namespace
}  // namespace tarnfold

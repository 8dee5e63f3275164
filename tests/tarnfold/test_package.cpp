// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tarnfold/utils/paths.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// An ofstream does not create missing folders, so the parents are made first. The content is one
// byte, as the lookups are tested by path alone.
void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Files and folders below `base`, by their paths relative to it.
void make_tree(const fs::path& base, const std::vector<std::string>& files, const std::vector<std::string>& dirs)
{
    // A directory named like the asset is made on purpose by some cases, so a case must not list
    // one path as both file and directory.
    for (const auto& f : files) touch(base / f);
    for (const auto& d : dirs) fs::create_directories(base / d);
}

// A package folder <tmp>/project/tarnfold and two install roots <tmp>/r1, <tmp>/r2.
class AssetLookup : public ::testing::Test {
protected:
    // The base is canonical because the lookup returns paths with links resolved; where the
    // temporary folder is itself reached through a link, plain paths would not compare equal.
    AssetLookup()
        : base_(fs::canonical(tmp_.path())),
          project_(base_ / "project"),
          package_(project_ / "tarnfold"),
          r1_(base_ / "r1"),
          r2_(base_ / "r2")
    {
        // Only the folders are made. Tests that need an asset in them add it themselves.
        for (const auto& dir : {package_, r1_, r2_}) fs::create_directories(dir);
    }

    // The order of the two roots matters: candidates under r1 must come before those under r2.
    AssetLocations locations() const { return {package_, {r1_, r2_}}; }

    // Members are initialised in the order they are declared, so tmp_ has to stay above base_,
    // which is computed from it, and base_ above the paths built on it.
    TempDir tmp_;
    fs::path base_, project_, package_, r1_, r2_;
};

TEST_F(AssetLookup, CandidatesFollowTheSearchOrder)
{
    // None of these files exists, so the list is made without looking for them. The package gives
    // two paths and each root three: 2 + 2 * 3 = 8.
    const std::vector<fs::path> expected{
        package_ / "assets" / "video.mp4", project_ / "video.mp4",
        r1_ / "tarnfold" / "assets" / "video.mp4", r1_ / "assets" / "video.mp4", r1_ / "video.mp4",
        r2_ / "tarnfold" / "assets" / "video.mp4", r2_ / "assets" / "video.mp4", r2_ / "video.mp4",
    };
    EXPECT_EQ(asset_candidates("video.mp4", locations()), expected);
}

TEST_F(AssetLookup, FirstExistingRegularFileWins)
{
    // The strings are relative because each case gets a temporary folder of its own, whose path is
    // not known until the loop runs.
    struct Case {
        const char* label;
        std::vector<std::string> files;  // relative to <tmp>
        std::vector<std::string> dirs;
        std::string expected;  // relative to <tmp>, empty for none
    };
    // Several cases put the file in more than one place, so a wrong order shows up as the wrong
    // path and not just as a missing one.
    const Case cases[] = {
        {"nothing anywhere", {}, {}, ""},
        {"package assets first",
         {"project/tarnfold/assets/video.mp4", "project/video.mp4", "r1/video.mp4"}, {},
         "project/tarnfold/assets/video.mp4"},
        {"project folder second", {"project/video.mp4", "r1/assets/video.mp4"}, {}, "project/video.mp4"},
        {"root layouts in order", {"r1/video.mp4", "r2/tarnfold/assets/video.mp4"}, {}, "r1/video.mp4"},
        {"second root", {"r2/assets/video.mp4"}, {}, "r2/assets/video.mp4"},
        {"a directory of that name is skipped",
         {"r1/assets/video.mp4"}, {"project/tarnfold/assets/video.mp4", "project/video.mp4"},
         "r1/assets/video.mp4"},
    };
    for (const auto& c : cases) {
        // Names the case in the failure message, as the assertions below are shared by the whole
        // table.
        SCOPED_TRACE(c.label);
        // A new folder for each case, so files of an earlier case cannot be found by a later one.
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        make_tree(base, c.files, c.dirs);
        // The folders named here need not exist: the first case creates nothing, and the lookup
        // must still come back with an empty path.
        const AssetLocations where{base / "project" / "tarnfold", {base / "r1", base / "r2"}};
        const fs::path found = asset_path("video.mp4", where);
        // "None" is compared with an empty path, since base / "" would be the base folder with a
        // trailing separator.
        EXPECT_EQ(found, c.expected.empty() ? fs::path() : base / c.expected);
    }
}

TEST_F(AssetLookup, ResolvedPathsAreTriedOnce)
{
    // r1 links to the project folder: two of its candidates are the package's
    // and the project's own again.
    fs::remove(r1_);
    fs::create_directory_symlink(project_, r1_);
    // Eight paths shrink to six. With r1 pointing at the project, r1/tarnfold/assets/video.mp4 and
    // r1/video.mp4 are already in the list, while r1/assets/video.mp4 resolves to a new place,
    // project/assets/video.mp4, and stays in r1's position.
    const auto candidates = asset_candidates("video.mp4", locations());
    const std::vector<fs::path> expected{
        package_ / "assets" / "video.mp4", project_ / "video.mp4", project_ / "assets" / "video.mp4",
        r2_ / "tarnfold" / "assets" / "video.mp4", r2_ / "assets" / "video.mp4", r2_ / "video.mp4",
    };
    EXPECT_EQ(candidates, expected);

    // The result is the link's target, not the link.
    touch(r2_ / "real.mp4");
    // The assets folder did not exist during the check above, so paths are resolved even where
    // their last parts are missing.
    fs::create_directories(package_ / "assets");
    fs::create_symlink(r2_ / "real.mp4", package_ / "assets" / "video.mp4");
    // The link sits at the first candidate, so it wins the search, but the path returned lies
    // under r2.
    EXPECT_EQ(asset_path("video.mp4", locations()), r2_ / "real.mp4");
}

TEST_F(AssetLookup, RepeatedInstallRootIsLookedAtOnce)
{
    // An installed copy lists the executable's folder twice (itself, then as
    // the first of its ancestors); "." and ".." spellings collapse too.
    const fs::path exe_dir = r1_ / "bin";
    fs::create_directories(exe_dir);
    // Five roots are given but three are distinct, as the first three all resolve to r1/bin. That
    // leaves 2 + 3 * 3 = 11 candidates, in the order each root first appears.
    const AssetLocations where{package_, {exe_dir, exe_dir, exe_dir / ".." / "bin", r1_, base_}};
    const auto candidates = asset_candidates("video.mp4", where);
    const std::vector<fs::path> expected{
        package_ / "assets" / "video.mp4", project_ / "video.mp4",
        exe_dir / "tarnfold" / "assets" / "video.mp4", exe_dir / "assets" / "video.mp4", exe_dir / "video.mp4",
        r1_ / "tarnfold" / "assets" / "video.mp4", r1_ / "assets" / "video.mp4", r1_ / "video.mp4",
        base_ / "tarnfold" / "assets" / "video.mp4", base_ / "assets" / "video.mp4", base_ / "video.mp4",
    };
    EXPECT_EQ(candidates, expected);
}

TEST(AssetLookupDefaults, BuildTreeTriesOnlyThePackageAndProjectFolders)
{
    // The tests run from the build tree, which is not an installed layout.
    EXPECT_TRUE(install_roots().empty());
    // With no install roots the defaults leave the package's two candidates, compared in canonical
    // form like those of the fixture.
    const auto candidates = asset_candidates(INTRO_VIDEO_NAME, default_asset_locations());
    const fs::path package = fs::canonical(package_dir());
    const std::vector<fs::path> expected{package / "assets" / "video.mp4", package.parent_path() / "video.mp4"};
    EXPECT_EQ(candidates, expected);
    // A missing asset is reported by an empty path, not by an exception, so callers have to test
    // for it.
    EXPECT_EQ(asset_path("no-such-asset.bin"), fs::path());
}

TEST(AssetLookupDefaults, InstalledLayoutAddsTheExecutablesFolders)
{
    TempDir tmp;
    const fs::path prefix = tmp.path() / "usr";
    // This folder stands for the one holding the executable; passing it in lets the test try an
    // installed layout without installing anything.
    const fs::path bin = prefix / "bin";
    fs::create_directories(bin);
    // Without its data folder a prefix is not an installed copy.
    EXPECT_TRUE(install_roots(bin).empty());
    // An unrecognised folder gives the same package folder as no folder at all.
    EXPECT_EQ(package_dir(bin), package_dir(fs::path()));

    const fs::path data = prefix / "share" / "pollenwick" / "tarnfold";
    // This is the one change between the two pairs of checks, so it alone turns the prefix into an
    // installed copy.
    fs::create_directories(data / "locales");
    EXPECT_EQ(package_dir(bin), data);
    // The executable's folder comes twice, first for itself and then as the start of the walk
    // upwards, which ends two levels above it. The candidate list drops the repeat.
    EXPECT_EQ(install_roots(bin), (std::vector<fs::path>{bin, bin, prefix, tmp.path()}));
}

TEST(AssetLookupDefaults, RelativePackageFolderBecomesAbsolute)
{
    // No install roots are given, so just the package's own two candidates can appear.
    const auto candidates = asset_candidates("a.png", {fs::path("pkg"), {}});
    // Stops the test on a wrong count, because the lines below index into the vector.
    ASSERT_EQ(candidates.size(), 2u);
    const fs::path cwd = fs::canonical(fs::current_path());
    // No folder "pkg" is created, so the path is made absolute from the current folder without
    // having to exist.
    EXPECT_EQ(candidates[0], cwd / "pkg" / "assets" / "a.png");
    EXPECT_EQ(candidates[1], cwd / "a.png");
}

TEST(Version, NamesTheLicenceAndTheSourceOfThisBuild)
{
    // POLLENWICK_SOURCE_URL is the address CMake was configured with.
    EXPECT_EQ(std::string(source_url()), POLLENWICK_SOURCE_URL);
    // The whole text is compared, final newline included, so a change to the wording must be made
    // here too.
    EXPECT_EQ(version_text("pollenwick-export"),
              std::string("pollenwick-export ") + TARNFOLD_VERSION +
                  "\nLicence: AGPL-3.0-or-later (free software, with no warranty)\nSource: " +
                  POLLENWICK_SOURCE_URL + "\n");
}

TEST(LegalFiles, FoundBesideTheDataOrAtTheTopOfTheSourceTree)
{
    // The flag chooses the rule. Without install roots the file is sought two levels above the
    // package folder, in top; with them it is sought one level above, in top/data.
    struct Case {
        const char* label;
        bool installed;                  // an install root is known
        std::vector<std::string> files;  // relative to <tmp>
        std::vector<std::string> dirs;
        std::string expected;  // relative to <tmp>, empty for none
    };
    // The package folder is <tmp>/top/data/tarnfold in every case.
    const Case cases[] = {
        {"build tree: top of the source tree", false, {"top/COPYING", "top/data/COPYING"}, {}, "top/COPYING"},
        {"build tree: nowhere else", false, {"top/data/COPYING", "top/data/tarnfold/assets/COPYING"}, {}, ""},
        {"installed: beside the package folder", true, {"top/data/COPYING", "top/COPYING"}, {}, "top/data/COPYING"},
        {"installed: not in the install roots", true, {"top/COPYING", "root/COPYING"}, {}, ""},
        {"a folder of that name is no file", true, {}, {"top/data/COPYING"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        // The last case makes a directory called COPYING where a file is expected, so mere
        // existence is not enough.
        make_tree(base, c.files, c.dirs);
        // The root's content never counts: root/COPYING exists in the fourth case and still must
        // not be found. The list just has to be non-empty to mark an installed copy.
        const AssetLocations where{base / "top" / "data" / "tarnfold",
                                   c.installed ? std::vector<fs::path>{base / "root"} : std::vector<fs::path>{}};
        EXPECT_EQ(legal_file_path(LICENCE_FILE_NAME, where), c.expected.empty() ? fs::path() : base / c.expected);
    }
}

TEST(LegalFiles, TheSourceTreeHoldsTheLicenceAndEveryNotice)
{
    // The tests run from the build tree: both files come from the source tree.
    const auto read = [](const char* name) {
        const fs::path path = legal_file_path(name);
        // ASSERT cannot be used in a lambda that returns a value. With an empty path the stream
        // fails to open, the text stays empty and the searches below fail as well.
        EXPECT_FALSE(path.empty()) << name;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string licence = read(LICENCE_FILE_NAME);
    // One phrase is the title and the other closes the terms, so a copy cut short fails the second
    // check.
    EXPECT_NE(licence.find("GNU AFFERO GENERAL PUBLIC LICENSE"), std::string::npos);
    EXPECT_NE(licence.find("END OF TERMS AND CONDITIONS"), std::string::npos);
    const std::string notices = read(NOTICES_FILE_NAME);
    // The names are matched as plain text with exact case, so the notices must spell them as
    // written here. A library added to the product needs its name added to this list.
    for (const char* library : {"Qt 6", "MuPDF", "zxing-cpp", "libqrencode", "ISA-L", "libzip", "OpenCV", "pugixml",
                                "nlohmann-json", "OpenSSL", "zlib"}) {
        EXPECT_NE(notices.find(library), std::string::npos) << library;
    }
}

}  // namespace
}  // namespace tarnfold

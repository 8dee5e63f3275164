#include "tarnfold/utils/temp_dirs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(MakePrivateTempDir, CreatesFreshOwnerOnlyFoldersWithThePrefix)
{
    TempDir sandbox;
    ScopedEnv tmpdir("TMPDIR", sandbox.path().string());

    const fs::path first = make_private_temp_dir("tarnfold_zip_");
    const fs::path second = make_private_temp_dir("tarnfold_zip_");

    EXPECT_NE(first, second);
    for (const fs::path& folder : {first, second}) {
        EXPECT_EQ(folder.parent_path(), sandbox.path());
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(folder.filename().string().starts_with("tarnfold_zip_")) << folder;
        EXPECT_GT(folder.filename().string().size(), std::string("tarnfold_zip_").size());
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST(MakePrivateTempDir, ReportsASystemErrorWhenTheFolderCannotBeMade)
{
    TempDir sandbox;
    ScopedEnv tmpdir("TMPDIR", sandbox.path().string());

    // The prefix names a folder that does not exist inside the temporary directory.
    EXPECT_THROW(make_private_temp_dir("missing/tarnfold_"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(sandbox.path()));
}

TEST(RemoveTreeQuietly, RemovesNestedFoldersButNeverFollowsLinks)
{
    TempDir sandbox;
    const fs::path outside = sandbox.path() / "outside";
    fs::create_directories(outside);
    touch(outside / "keep.txt");

    const fs::path tree = sandbox.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    touch(tree / "top.txt");
    touch(tree / "a" / "b" / "deep.txt");
    fs::create_directory_symlink(outside, tree / "link_to_outside");
    fs::create_symlink(outside / "keep.txt", tree / "a" / "link_to_file");

    remove_tree_quietly(tree);

    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(RemoveTreeQuietly, AcceptsMissingPathsAndPlainFiles)
{
    TempDir sandbox;
    const fs::path file = sandbox.path() / "single.txt";
    touch(file);

    EXPECT_NO_THROW(remove_tree_quietly(sandbox.path() / "never_there"));
    remove_tree_quietly(file);
    EXPECT_FALSE(fs::exists(file));
}

TEST(TempFolder, IsRemovedWithItsOwnerUnlessReleased)
{
    TempDir sandbox;
    ScopedEnv tmpdir("TMPDIR", sandbox.path().string());

    fs::path dropped;
    try {
        TempFolder folder("tarnfold_");
        dropped = folder.path();
        touch(folder.path() / "half_written.zip");
        throw std::runtime_error("disk full");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(dropped)) << "a failure after creating it removes it";

    fs::path kept;
    {
        TempFolder folder("tarnfold_");
        touch(folder.path() / "done.zip");
        kept = folder.release();
        EXPECT_TRUE(folder.path().empty());
    }
    EXPECT_TRUE(fs::exists(kept / "done.zip")) << "a released folder belongs to the caller";
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/temp_dirs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::entries_of;
using testing::Sandbox;
using testing::ScopedEnv;
using testing::TempDir;

// Tests the life of private temporary folders: creation with a lock file inside, renaming,
// removal, and the sweep for folders left behind by processes that are gone. Most of them point
// the temporary directory at a sandbox, so that real folders are not touched. Locks belong to
// running processes, so the tests count this process's open descriptors and fork a child that can
// be killed while it holds one. The sweep runs once with the child alive and once after its death,
// and only the second run may take its folder.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(MakePrivateTempDir, CreatesFreshOwnerOnlyFoldersWithThePrefix)
{
    TempDir sandbox;
    // Set before the first call, so that the new folders land in the sandbox, as the parent_path
    // check below confirms.
    ScopedEnv tmpdir("TMPDIR", sandbox.path().string());

    const fs::path first = make_private_temp_dir("tarnfold_zip_");
    const fs::path second = make_private_temp_dir("tarnfold_zip_");

    EXPECT_NE(first, second);
    for (const fs::path& folder : {first, second}) {
        EXPECT_EQ(folder.parent_path(), sandbox.path());
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(folder.filename().string().starts_with("tarnfold_zip_")) << folder;
        EXPECT_GT(folder.filename().string().size(), std::string("tarnfold_zip_").size());
        // Exactly mode 0700: group and others get no access, and the owner gets all of it.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(entries_of(folder), std::vector{folder / TEMP_LOCK_NAME}) << "only its lock";
    }
}

TEST(MakePrivateTempDir, ReportsASystemErrorWhenTheFolderCannotBeMade)
{
    TempDir sandbox;
    ScopedEnv tmpdir("TMPDIR", sandbox.path().string());

    // The prefix names a folder that does not exist inside the temporary directory.
    EXPECT_THROW(make_private_temp_dir("missing/tarnfold_"), fs::filesystem_error);
    // The failed call must not leave a partly made folder behind.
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
    // Both links lead to things outside the tree. Removal has to delete the links themselves;
    // following either one would destroy keep.txt.
    fs::create_directory_symlink(outside, tree / "link_to_outside");
    fs::create_symlink(outside / "keep.txt", tree / "a" / "link_to_file");

    remove_tree_quietly(tree);

    // symlink_status does not follow links, so a dangling link left at this path would still count
    // as existing.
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

    // Declared outside the try block, because the path is checked after unwinding has destroyed
    // the TempFolder.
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
        // release() hands over the path and empties the object's own, so the destructor at the end
        // of this block has nothing left to delete.
        kept = folder.release();
        EXPECT_TRUE(folder.path().empty());
    }
    EXPECT_TRUE(fs::exists(kept / "done.zip")) << "a released folder belongs to the caller";
}

// Counts this process's open descriptors. The iterator's own descriptor on /proc/self/fd is
// counted too, but it adds the same one to each result, so differences between two calls stay
// exact.
int open_descriptors()
{
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(TempFolderLock, IsClosedWhenTheFolderIsRemovedUnderEitherName)
{
    Sandbox sandbox;
    // Taken once the sandbox exists, so that later differences come from the folder locks alone.
    const int before = open_descriptors();

    const fs::path plain = make_private_temp_dir("tarnfold_");
    remove_tree_quietly(plain);
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_EQ(open_descriptors(), before);

    const fs::path moved_from = make_private_temp_dir("tarnfold_shards_");
    touch(moved_from / "000000_00.shard");
    const fs::path moved_to = sandbox.temp() / "tarnfold_shards_moved";
    ASSERT_TRUE(rename_temp_dir(moved_from, moved_to));
    remove_abandoned_temp_dirs();
    EXPECT_TRUE(fs::exists(moved_to / "000000_00.shard")) << "the lock moved with the folder";
    // The lock was opened under the old name and the folder is removed under the new one; the
    // count returns to its starting value only if that descriptor is closed as well.
    remove_tree_quietly(moved_to);
    EXPECT_FALSE(fs::exists(moved_to));
    EXPECT_EQ(open_descriptors(), before);
}

TEST(RenameTempDir, RefusesATakenNameAndAMissingFolder)
{
    Sandbox sandbox;
    const fs::path folder = make_private_temp_dir("tarnfold_");
    const fs::path taken = sandbox.temp() / "taken";
    fs::create_directory(taken);

    // The target is an empty folder, which a plain POSIX rename would silently replace, so the
    // refusal needs more than that call's own error.
    EXPECT_FALSE(rename_temp_dir(folder, taken));
    EXPECT_FALSE(rename_temp_dir(sandbox.temp() / "never_there", sandbox.temp() / "new_name"));
    EXPECT_TRUE(fs::exists(folder / TEMP_LOCK_NAME));
    EXPECT_TRUE(fs::is_empty(taken));
    remove_tree_quietly(folder);
}

// A child process that makes a locked folder, reports it and waits to be killed.
class LockingChild {
public:
    // Returns once the child has reported its folder, which it does only after
    // make_private_temp_dir has finished, so the lock is in place before the test goes on.
    LockingChild()
    {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(fds[0]);
            // The line break marks the end of the message, since the child keeps its end of the
            // pipe open while it waits.
            const std::string path = make_private_temp_dir("tarnfold_shards_").string() + "\n";
            // _exit ends the child without running the exit handlers and static destructors it
            // inherited from the test program.
            if (::write(fds[1], path.data(), path.size()) != ssize_t(path.size())) ::_exit(1);
            // pause returns after a handled signal, hence the loop; the child must hold its lock
            // until it is killed.
            for (;;) ::pause();
        }
        ::close(fds[1]);
        // The parent has closed its own write end, so if the child dies early the read reports end
        // of file instead of blocking, and the folder stays empty.
        std::string text;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
        ::close(fds[0]);
        folder_ = text;
    }
    ~LockingChild() { kill(); }

    const fs::path& folder() const { return folder_; }
    // SIGKILL gives the child no chance to clean up, so its folder stays behind as an abandoned
    // one. Waiting for it ensures that the process has ended, and its lock with it, before the
    // caller sweeps.
    void kill()
    {
        // Makes a second call harmless, as the destructor calls this too. The guard matters: a pid
        // of -1 passed to ::kill would signal every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    fs::path folder_;
};

TEST(RemoveAbandonedTempDirs, KnowsTheNamesItGives)
{
    struct Case {
        const char* name;
        bool ours;
    };
    // The random part decides. Ab12Cd has six letters or digits and passes; Ab12Cd7 has seven,
    // Ab-2Cd holds a hyphen and "old" is too short. A .removing- ending passes with sixteen hex
    // digits and fails with four. Case counts in the prefix.
    const Case cases[] = {
        {"tarnfold_shards_Ab12Cd", true},
        {"tarnfold_zip_000000", true},
        {"tarnfold_Zz9yY8", true},
        {"tarnfold-ql-abc123", true},
        {"tarnfold_shards_abc_12def_3g", true},  // Windows: twelve of [a-z0-9_]
        {"tarnfold_shards_Ab12Cd.removing-0123456789abcdef", true},
        {"tarnfold_shards_Ab12Cd.removing-0123", false},
        {"tarnfold-project-notes", false},
        {"tarnfold_shards_old", false},
        {"tarnfold_shards_Ab12Cd7", false},
        {"tarnfold_shards_Ab-2Cd", false},
        {"tarnfold", false},
        {"Tarnfold_shards_Ab12Cd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_our_temp_folder_name(c.name), c.ours) << c.name;
}

TEST(RemoveAbandonedTempDirs, KeepsFoldersInUseAndRemovesThoseOfRunsThatAreGone)
{
    Sandbox sandbox;
    const fs::path temp = sandbox.temp();
    const auto lockless = [&](const char* name, std::chrono::seconds age) {
        const fs::path folder = temp / name;
        fs::create_directory(folder);
        touch(folder / "000000_00.shard");
        // Set last, because creating the file inside updates the folder's own modification time.
        fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
        return folder;
    };

    LockingChild child;
    ASSERT_TRUE(fs::exists(child.folder() / TEMP_LOCK_NAME)) << child.folder();
    const fs::path own = make_private_temp_dir("tarnfold_zip_");
    touch(own / "Pollenwick.zip");
    // Ages of 90 and 10 seconds lie on either side of the one minute after which a folder without
    // a lock counts as abandoned.
    const fs::path old_lockless = lockless("tarnfold_shards_Ab12Cd", std::chrono::seconds(90));
    const fs::path fresh_lockless = lockless("tarnfold_shards_Xy34Zw", std::chrono::seconds(10));
    const fs::path not_ours = lockless("pwtest_other", std::chrono::hours(2));
    // A user's own folders whose names merely begin like ours.
    const fs::path notes = lockless("tarnfold-project-notes", std::chrono::minutes(5));
    fs::create_directory(notes / "sub");
    touch(notes / "sub" / "notes.txt");
    const fs::path near_miss = lockless("tarnfold_shards_old", std::chrono::hours(2));
    // Qw56Er fits the naming rule, so the name alone does not protect this link, and deleting
    // through it would reach the user's notes.
    const fs::path link = temp / "tarnfold_zip_Qw56Er";
    fs::create_directory_symlink(notes, link);
    const fs::path plain_file = temp / "tarnfold_note.txt";
    touch(plain_file);
    // Another user's folder is theirs to judge; only root can make one here.
    const fs::path others = lockless("tarnfold_shards_Ot4er5", std::chrono::seconds(90));
    // Without root the owner cannot be changed. The folder then stays this user's own, old and
    // lockless, and the check on it below is skipped.
    const bool others_made = ::geteuid() == 0 && ::lchown(others.c_str(), testing::UNPRIVILEGED_ID,
                                                           testing::UNPRIVILEGED_ID) == 0;

    remove_abandoned_temp_dirs();

    struct Expectation {
        const char* what;
        fs::path path;
        bool kept;
    };
    const Expectation after_first[] = {
        {"held by a running process", child.folder(), true},
        {"held by this process", own, true},
        {"lockless and older than a minute", old_lockless, false},
        {"lockless but fresh: maybe about to be locked", fresh_lockless, true},
        {"not a tarnfold folder", not_ours, true},
        {"a user's folder named like ours", notes / "sub" / "notes.txt", true},
        {"a name without our random part", near_miss, true},
        {"a link with our kind of name", link, true},
        {"a file, not a folder", plain_file, true},
    };
    for (const Expectation& e : after_first) EXPECT_EQ(fs::exists(e.path), e.kept) << e.what;
    if (others_made) {
        EXPECT_TRUE(fs::exists(others)) << "lockless and old, but another user's";
    }
    EXPECT_TRUE(fs::exists(own / "Pollenwick.zip"));

    child.kill();
    remove_abandoned_temp_dirs();
    // Nothing about the folder changed between the two sweeps except that its lock holder died.
    EXPECT_FALSE(fs::exists(child.folder())) << "its process is gone";
    EXPECT_TRUE(fs::exists(own / "Pollenwick.zip"));
    // It started out 10 seconds old, so it stays under the minute as long as the test takes less
    // than about 50 seconds.
    EXPECT_TRUE(fs::exists(fresh_lockless));
    // This process still holds the folder's lock; removing the folder this way closes that
    // descriptor too.
    remove_tree_quietly(own);
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarnfold::testing {

namespace {

// Runs a test body in a forked child that has given up root, and turns the child's exit code into
// an expectation in the parent. When the parent is root, the listed paths are handed to the
// ordinary user before the fork and taken back after the child has ended. Links are changed
// themselves and not followed.
void give_away(const std::filesystem::path& path)
{
    ASSERT_EQ(::lchown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0) << path;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0) << entry.path();
    }
}

}  // namespace

void run_unprivileged(const std::function<void()>& body, const std::vector<std::filesystem::path>& handed_over)
{
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const auto& path : handed_over) give_away(path);
    }
    // Text still buffered at the fork would be printed by both processes.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_ID) != 0 ||
                     ::setuid(UNPRIVILEGED_ID) != 0 || ::geteuid() == 0)) {
            std::fprintf(stderr, "could not become an ordinary user\n");
            ::_exit(3);
        }
        body();
        // _exit doesn't flush stdio, and it keeps the child from running the fixtures' clean-up on
        // folders the parent still uses.
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the unprivileged part failed (its messages are above); status " << status;
    if (root) {
        // Back to root, so the fixtures' own clean-up can remove everything.
        for (const auto& path : handed_over) {
            std::error_code ec;
            EXPECT_EQ(::lchown(path.c_str(), 0, 0), 0) << path;
            // With the error code, a path that is a plain file ends the loop at once instead of
            // throwing.
            for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                EXPECT_EQ(::lchown(it->path().c_str(), 0, 0), 0) << it->path();
            }
        }
    }
}

}  // namespace tarnfold::testing

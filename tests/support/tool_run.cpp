// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

// Starts command-line tools as child processes for tests and waits for them or for what they
// write. spawn_tool sends the child's standard output and error to two files in a log folder, and
// wait_tool, given the same folder, reaps the child and reads both files back. The bounded
// wait_tool adds a watchdog thread and leaves the reaping to the plain one. wait_in_folder stands
// apart: it sleeps on inotify events until a condition holds or time runs out.
extern char** environ;

namespace tarnfold::testing {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written. A file that can't be opened gives an empty string, not
// an error.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t spawn_tool(const std::string& program, const std::vector<std::string>& args, const fs::path& tmp,
                 const fs::path& logs, const std::vector<std::string>& env)
{
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The test's own entries go in first, so that the loop over the inherited environment can skip
    // the names they set.
    std::vector<std::string> env_text = env;
    env_text.push_back("TMPDIR=" + tmp.string());
    const auto replaced = [&](const char* entry) {
        const char* eq = std::strchr(entry, '=');
        // The compared length includes the "=", so "TMPDIR=" (7 characters) replaces TMPDIR but
        // not a variable such as TMPDIR_OLD.
        const std::size_t name = eq ? static_cast<std::size_t>(eq - entry) + 1 : std::strlen(entry);
        for (const std::string& mine : env_text) {
            if (mine.compare(0, name, entry, name) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!replaced(*e)) env_text.emplace_back(*e);
    }
    // Pointers are taken only once env_text is complete, since a later push_back could move the
    // strings.
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = (logs / "stdout").string();
    const std::string err = (logs / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno isn't consulted.
    if (rc != 0) throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
    return pid;
}

ToolOutcome wait_tool(pid_t pid, const fs::path& logs)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ToolOutcome run;
    // A child ended by SIGTERM (15) gives 128 + 15 = 143.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_text(logs / "stdout");
    run.err = read_text(logs / "stderr");
    return run;
}

ToolOutcome wait_tool(pid_t pid, const fs::path& logs, std::chrono::seconds bound)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate covers a tool that ends before this wait begins: the notification is
        // missed, but `ended` is already true.
        if (!changed.wait_for(lock, bound, [&] { return ended; })) ::kill(pid, SIGKILL);
    });
    // Seen ended but not reaped yet, so the watchdog can never hit another
    // process that took over the number.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
    // Joining before the reaping below ensures that no kill can be sent once the process number is
    // free again.
    watchdog.join();
    return wait_tool(pid, logs);
}

bool wait_in_folder(const fs::path& folder, const std::function<bool()>& ready, std::chrono::seconds bound)
{
    // Non-blocking, so that the draining loop below stops when the queue is empty. The watch
    // exists before the first check, so a change made between check and poll is queued and wakes
    // the poll.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) throw std::runtime_error("inotify_init1 failed: " + std::string(std::strerror(errno)));
    constexpr std::uint32_t CHANGES = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;
    if (::inotify_add_watch(watch, folder.c_str(), CHANGES) < 0) {
        // Saved because close may overwrite errno.
        const int error = errno;
        ::close(watch);
        throw std::runtime_error("inotify_add_watch failed: " + std::string(std::strerror(error)));
    }
    // Subfolders are watched as they appear, before `ready` is asked again,
    // so that nothing done inside them after that can go unseen.
    const auto check = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            // Links to folders are left out. Adding a folder that is already watched only renews
            // its watch.
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
                ::inotify_add_watch(watch, it->path().c_str(), CHANGES);
            }
        }
        return ready();
    };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool done = check();
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Less than a millisecond left rounds down to 0 and ends the wait. The condition has been
        // asked at least once by then, even with a bound of zero.
        if (left <= 0) break;
        pollfd events{watch, POLLIN, 0};
        if (::poll(&events, 1, static_cast<int>(left)) > 0) {
            char buffer[4096];
            // The events' contents don't matter; they are read only so that the next poll sleeps
            // until something new happens.
            while (::read(watch, buffer, sizeof buffer) > 0) {
            }
        }
        // Asked after a timed-out or interrupted poll too, so a condition met at the last moment
        // still counts.
        done = check();
    }
    ::close(watch);
    return done;
}

}  // namespace tarnfold::testing

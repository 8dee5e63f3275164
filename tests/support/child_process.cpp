/*
 * Starts a program with posix_spawn and collects its result from two log files, which stand in for
 * pipes: the child cannot stall on a full pipe, and its error output can be read while it still
 * runs. The constructor builds the argument and environment arrays and spawns the child; wait()
 * reaps it and turns its status and logs into an Outcome. A flag set by wait() tells the
 * destructor whether a child is left to kill and reap.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tarnfold::testing {

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv_in, const std::vector<std::string>& env,
                           const std::filesystem::path& logs)
    : logs_(logs)
{
    std::vector<std::string> argv_text = argv_in;
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The length includes the equals sign, so for "PATH=/bin" the five characters "PATH=" are
        // compared and an entry for "PATHX" does not replace it.
        const std::size_t name = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& mine : env) replaced |= mine.compare(0, name, *e, name) == 0;
        if (!replaced) env_text.emplace_back(*e);
    }
    // Pointers are taken only once env_text is complete, since growing it could move the strings.
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = (logs / "stdout").string();
    const std::string err = (logs / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is used as a path, without a search through PATH.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
}

ChildProcess::~ChildProcess()
{
    if (waited_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string ChildProcess::err_so_far() const
{
    return read_text(logs_ / "stderr");
}

void ChildProcess::signal(int number) const
{
    ::kill(pid_, number);
}

Outcome ChildProcess::wait()
{
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused, so the destructor must no longer signal it.
    waited_ = true;
    Outcome run;
    // An exit code of 3 stays 3; death by SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_text(logs_ / "stdout");
    run.err = read_text(logs_ / "stderr");
    return run;
}

}  // namespace tarnfold::testing

// Runs a built program as a user would, its output going to files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnfold::testing {

struct Outcome {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts argv[0] with the rest as arguments; `env` entries ("NAME=value")
    // replace or add to this process's environment. Standard output and
    // error go to "stdout" and "stderr" in `logs`.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& logs);
    // Kills a child that was never waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What the child wrote to standard error so far.
    std::string err_so_far() const;
    void signal(int number) const;
    Outcome wait();

private:
    pid_t pid_ = -1;
    std::filesystem::path logs_;
    bool waited_ = false;
};

std::string read_text(const std::filesystem::path& path);

}  // namespace tarnfold::testing

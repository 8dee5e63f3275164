// Runs a built command-line tool as a user would, for the tools' tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnfold::testing {

struct ToolOutcome {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

std::string read_text(const std::filesystem::path& path);

// Starts `program` with TMPDIR pointing at `tmp` and the "NAME=value"
// entries of `env` replacing or adding to this process's environment; its
// standard output and error go to "stdout" and "stderr" in `logs`.
pid_t spawn_tool(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& tmp,
                 const std::filesystem::path& logs, const std::vector<std::string>& env = {});

ToolOutcome wait_tool(pid_t pid, const std::filesystem::path& logs);

}  // namespace tarnfold::testing

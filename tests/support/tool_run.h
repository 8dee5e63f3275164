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

// Starts `program` with TMPDIR pointing at `tmp`; its standard output and
// error go to files in `logs`.
pid_t spawn_tool(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& tmp,
                 const std::filesystem::path& logs);

ToolOutcome wait_tool(pid_t pid, const std::filesystem::path& logs);

}  // namespace tarnfold::testing

// SPDX-License-Identifier: AGPL-3.0-or-later
// Runs a built command-line tool as a user would, for the tools' tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

// The same, but a run still going after `bound` is killed (SIGKILL, status
// 137), so that a tool that hangs fails its test instead of stalling it.
ToolOutcome wait_tool(pid_t pid, const std::filesystem::path& logs, std::chrono::seconds bound);

// Waits until `ready` holds, asking again whenever an entry of `folder`, or
// of a folder inside it, is created, written, renamed or removed (inotify);
// false when `bound` passes first.
bool wait_in_folder(const std::filesystem::path& folder, const std::function<bool()>& ready,
                    std::chrono::seconds bound);

}  // namespace tarnfold::testing

// SPDX-License-Identifier: AGPL-3.0-or-later
// A private temporary folder removed when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "tarnfold/constants.h"

namespace tarnfold::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to `name` inside the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;
    std::filesystem::path write(const std::string& name, const Bytes& content) const;

private:
    std::filesystem::path path_;
};

// A private folder holding "files" for the user's files and "tmp", which is
// the system temporary directory (TMPDIR) while the sandbox lives, so that
// every temporary folder the code makes can be seen and counted.
class Sandbox {
public:
    Sandbox();

    const std::filesystem::path& files() const { return files_; }
    const std::filesystem::path& temp() const { return temp_; }
    // Writes `content` to `name` inside "files" and returns its path.
    std::filesystem::path file(const std::string& name, const std::string& content) const;
    // Everything in the temporary directory.
    std::vector<std::filesystem::path> temporaries() const;

private:
    TempDir root_;
    std::filesystem::path files_;
    std::filesystem::path temp_;
    ScopedEnv tmpdir_;
};

// Entries of the system temporary folder whose names begin with `prefix`.
int count_temp_entries(const std::string& prefix);

// Everything directly inside `dir`.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir);

}  // namespace tarnfold::testing

// A private temporary folder removed when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// Entries of the system temporary folder whose names begin with `prefix`.
int count_temp_entries(const std::string& prefix);

// Everything directly inside `dir`.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir);

}  // namespace tarnfold::testing

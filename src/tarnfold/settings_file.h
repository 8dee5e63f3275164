// SPDX-License-Identifier: AGPL-3.0-or-later
// The user's settings file: one small JSON object whose members belong to
// different parts of the program (the language, the transfer layout, other
// tools' own). Each part reads its members and changes only those.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>

namespace tarnfold {

class SettingsFile {
public:
    using Json = nlohmann::ordered_json;

    explicit SettingsFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The file's object. Nothing when the file is missing, is not a regular
    // file of at most 1 MiB, is not valid UTF-8 JSON (a byte-order mark
    // counts as invalid) or holds no object; every case but a missing file
    // or a valid non-object is logged once.
    std::optional<Json> read() const;

    // Creates the folder, reads the object (an unusable file counts as an
    // empty one), lets `change` edit it and writes it back as indented UTF-8
    // through a temporary sibling renamed over the file, so a failure never
    // leaves a truncated file. Throws std::filesystem::filesystem_error.
    void update(const std::function<void(Json&)>& change) const;

private:
    std::filesystem::path path_;
};

}  // namespace tarnfold

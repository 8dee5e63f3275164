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

    // The members of the file's object that can be read (settings_text.h);
    // a member that cannot be read is left out alone, and logged. Nothing
    // when the file is missing, is not a regular file of at most 1 MiB or
    // is not one JSON object (a byte-order mark or a comment makes it not
    // one); every case but a missing file is logged once.
    std::optional<Json> read() const;

    // Creates the folder, lets `change` edit the members read and rewrites
    // in the file's text only the members it changed, added or removed:
    // every other byte stays. The new text goes to a temporary sibling
    // renamed over the file, which keeps its permissions, so a failure never
    // leaves a truncated file; a link is written through to a regular file
    // in a folder of this user's. Nothing is written when nothing changed.
    // Throws std::filesystem::filesystem_error, also when the file is left
    // as it is because saving would lose or replace something: a file that
    // is not one JSON object or cannot be read, a device, FIFO or folder, a
    // link to anything else.
    void update(const std::function<void(Json&)>& change) const;

private:
    std::filesystem::path path_;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Turns the user's choice of files into the one file a transfer sends.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnfold/models/file_item.h"
#include "tarnfold/models/transfer.h"

namespace tarnfold {

class FileService {
public:
    // The regular files directly inside `folder`, ordered by name.
    std::vector<FileEntry> list_files(const std::filesystem::path& folder) const;

    // Percentage (0-100) and the localisation key of the current step.
    using ProgressCallback = std::function<void(int, const std::string&)>;

    // One path gives that file itself; several give a temporary
    // "Pollenwick.zip" of them all (with their total size) in its own private folder, reporting
    // "home.preparingFile" up to 5 % while it is written. Every file is
    // checked before anything is written. Throws FileAccessError, or the
    // system's error when the temporary folder cannot be made; whatever
    // `on_progress` throws goes on unchanged, with the folder removed.
    PreparedPayload prepare_payload(const std::vector<std::filesystem::path>& paths,
                                    const ProgressCallback& on_progress = {}) const;

    // Deletes the folder holding a temporary payload; never throws.
    void cleanup(const std::optional<PreparedPayload>& payload) const noexcept;
};

}  // namespace tarnfold

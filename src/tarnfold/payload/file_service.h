// Turns the user's choice of files into the one file a transfer sends.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "tarnfold/models/file_item.h"
#include "tarnfold/models/transfer.h"

namespace tarnfold {

class FileService {
public:
    // The regular files directly inside `folder`, ordered by name.
    std::vector<FileEntry> list_files(const std::filesystem::path& folder) const;

    // One path gives that file itself; several give a temporary
    // "Pollenwick.zip" of them all in its own private folder. Every file is
    // checked before anything is written. Throws FileAccessError, or the
    // system's error when the temporary folder cannot be made.
    PreparedPayload prepare_payload(const std::vector<std::filesystem::path>& paths) const;

    // Deletes the folder holding a temporary payload; never throws.
    void cleanup(const std::optional<PreparedPayload>& payload) const noexcept;
};

}  // namespace tarnfold

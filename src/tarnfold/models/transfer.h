// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarnfold/constants.h"
#include "tarnfold/models/transfer_metadata.h"

namespace tarnfold {

// The single file that will be sent: the user's own file or a ZIP the
// system made.
struct PreparedPayload {
    std::filesystem::path path;
    std::string filename;
    bool is_temporary = false;
    std::optional<std::string> original_filename;
    std::optional<std::int64_t> original_size;
    std::optional<std::string> original_sha256;
    int compression = COMPRESSION_NONE;
    bool auto_extract = false;
    std::optional<std::filesystem::path> preview_path;
    // For an archive made of several files: their total before zipping,
    // which the screens give as the original size. The archive itself is
    // what the codes announce as the original.
    std::optional<std::int64_t> files_size;

    std::filesystem::path resolved_preview_path() const;
    // What is announced as the original: an empty name or digest counts as
    // unset, since announcing it would describe nothing.
    const std::string& announced_name() const;
    std::optional<std::string> announced_sha256() const;
    PreparedPayload with_original(std::optional<std::string> original_filename,
                                  std::optional<std::int64_t> original_size,
                                  std::optional<std::string> original_sha256,
                                  int compression, bool auto_extract) const;
};

// A built transfer; only the transfer builder creates one. What the codes
// announce is held once, in `metadata`.
struct Transfer {
    std::string transfer_id;
    std::string short_id;
    std::filesystem::path file_path;
    std::int64_t total_chunks = 0;
    std::int64_t total_frames = 0;
    bool is_temporary = false;
    TransferMetadata metadata;
    std::filesystem::path shard_dir;
    // For an archive made of several files: their total before zipping.
    std::optional<std::int64_t> files_size;
    double reduction_ratio = 0.0;
    std::optional<std::filesystem::path> preview_path;

    // The size the screens give as the original: the user's files as the
    // home screen counted them, else what the codes announce.
    std::int64_t shown_original_size() const;
    std::int64_t file_size() const { return static_cast<std::int64_t>(metadata.transfer_size); }
    // The preview file when it still exists, else the sent file.
    std::filesystem::path resolved_preview_path() const;
};

}  // namespace tarnfold

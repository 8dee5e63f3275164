// SPDX-License-Identifier: AGPL-3.0-or-later
// The three steps behind "Generate": the ticked files become one payload,
// a large file is zipped, and the transfer is built from the result.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarnfold/models/transfer.h"
#include "tarnfold/transfer/transfer_service.h"

namespace tarnfold {

class CompressionService;
class FileService;

// A built transfer and the payload it sends; whoever holds them deletes
// their temporary files (TransferService::cleanup_shards, FileService::cleanup).
struct GeneratedTransfer {
    Transfer transfer;
    PreparedPayload prepared;
};

class GeneratePipeline {
public:
    // Percentage (0-100) and the localisation key of the current step. It may
    // throw to stop the work (an interrupted command-line run does).
    using ProgressCallback = std::function<void(int, const std::string&)>;

    GeneratePipeline(const FileService& files, const CompressionService& compression,
                     const TransferService& transfers)
        : files_(files), compression_(compression), transfers_(transfers)
    {
    }

    // Prepares the payload of `paths` (in the order given), compresses it when
    // large, reports 90 "home.generating" and builds the transfer; the long
    // steps report along the way, so a callback that throws stops the work
    // within a fraction of a second (the encoding also stops at the thread's
    // CancelScope flag). Any failure, including one thrown by `on_progress`,
    // removes every temporary file made so far before the error goes on
    // unchanged, but for the shard folder, which goes to `discard` if given.
    GeneratedTransfer run(const std::vector<std::filesystem::path>& paths,
                          const ProgressCallback& on_progress = {},
                          const TransferService::DiscardFolder& discard = {}) const;

private:
    const FileService& files_;
    const CompressionService& compression_;
    const TransferService& transfers_;
};

}  // namespace tarnfold

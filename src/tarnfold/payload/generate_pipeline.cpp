// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/generate_pipeline.h"

#include <optional>

#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/payload/step_progress.h"
#include "tarnfold/transfer/transfer_service.h"

namespace tarnfold {

// Runs preparation, compression and the transfer build in that order, each fed by the result of
// the one before. Both intermediate payloads are kept outside the try block so that a failure at
// any step can still clean up whichever exist. On success their temporary files pass to the
// caller.
GeneratedTransfer GeneratePipeline::run(const std::vector<std::filesystem::path>& paths,
                                        const ProgressCallback& on_progress,
                                        const TransferService::DiscardFolder& discard) const
{
    const auto report = [&](int percent, const std::string& key) {
        if (on_progress) on_progress(percent, key);
    };
    std::optional<PreparedPayload> prepared;
    std::optional<PreparedPayload> sent;
    try {
        prepared = files_.prepare_payload(paths, on_progress);
        sent = compression_.maybe_compress(*prepared, AUTO_ZIP_THRESHOLD, report);
        report(90, "home.generating");
        // A failing build disposes of its own shard folder.
        Transfer transfer =
            transfers_.create(*sent, StepProgress(on_progress, 90, 100, "home.generating"), discard);
        return {std::move(transfer), std::move(*sent)};
    } catch (...) {
        // Nobody receives these payloads, so their temporary files go now.
        files_.cleanup(sent);
        // For an archive of several files, sent is a copy with the same path, so this second call
        // finds the folder already gone.
        files_.cleanup(prepared);
        throw;
    }
}

}  // namespace tarnfold

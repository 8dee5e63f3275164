// SPDX-License-Identifier: AGPL-3.0-or-later
// What a generate request shares with its background thread: a progress
// pair read every poll, a result written once as the thread's last act, and
// the folders of a build that stopped, for the UI thread's remover.
#pragma once

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnfold/payload/generate_pipeline.h"
#include "tarnfold/utils/cancel_flag.h"

namespace tarnfold {

class GenerateJob {
public:
    // Folders nobody took, when the window went before the work ended.
    ~GenerateJob();

    void set_progress(int percent, const std::string& key);
    std::pair<int, std::string> progress() const;

    void finish(GeneratedTransfer built);
    // Nothing for a stop the user asked for.
    void fail(std::exception_ptr error);
    bool done() const;

    // Heard by the worker at its next progress report or encoded block.
    void request_cancel() { cancel_.cancel(); }
    bool cancel_requested() const { return cancel_.cancelled(); }
    CancelFlag& cancel_flag() { return cancel_; }

    void discard(const std::filesystem::path& folder);
    std::vector<std::filesystem::path> take_discarded();

    // Once done: the built transfer, or nothing and the failure.
    std::optional<GeneratedTransfer> take_result(std::exception_ptr& error);

private:
    mutable std::mutex mutex_;
    int percent_ = 0;
    std::string label_ = "home.preparingFile";
    bool done_ = false;
    std::optional<GeneratedTransfer> result_;
    std::exception_ptr error_;
    std::vector<std::filesystem::path> discarded_;
    CancelFlag cancel_;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/generate_job.h"

#include "tarnfold/utils/temp_dirs.h"

namespace tarnfold {

// Carries a build's progress, outcome and leftover folders between the worker and the UI thread,
// all under one mutex. An outcome and done_ are set under the same lock, so once done() is true
// take_result finds a complete outcome. Folders still listed when the last owner lets go are
// deleted here.
GenerateJob::~GenerateJob()
{
    for (const auto& folder : discarded_) remove_tree_quietly(folder);
}

void GenerateJob::set_progress(int percent, const std::string& key)
{
    std::lock_guard lock(mutex_);
    percent_ = percent;
    label_ = key;
}

std::pair<int, std::string> GenerateJob::progress() const
{
    std::lock_guard lock(mutex_);
    return {percent_, label_};
}

void GenerateJob::finish(GeneratedTransfer built)
{
    std::lock_guard lock(mutex_);
    result_ = std::move(built);
    done_ = true;
}

void GenerateJob::fail(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    done_ = true;
}

bool GenerateJob::done() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

void GenerateJob::discard(const std::filesystem::path& folder)
{
    std::lock_guard lock(mutex_);
    discarded_.push_back(folder);
}

std::vector<std::filesystem::path> GenerateJob::take_discarded()
{
    std::lock_guard lock(mutex_);
    return std::exchange(discarded_, {});
}

std::optional<GeneratedTransfer> GenerateJob::take_result(std::exception_ptr& error)
{
    std::lock_guard lock(mutex_);
    // The error is copied while the result is moved out, so a second call gives the same error and
    // no result.
    error = error_;
    return std::exchange(result_, std::nullopt);
}

}  // namespace tarnfold

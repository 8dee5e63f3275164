// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/step_progress.h"

#include <algorithm>
#include <utility>

namespace tarnfold {

// Thins byte counts out to at most one report per step of data and scales each into the percentage
// band it was given.
StepProgress::StepProgress(Report report, int from, int to, std::string key)
    : report_(std::move(report)), from_(from), to_(to), key_(std::move(key))
{
}

void StepProgress::operator()(std::uint64_t done, std::uint64_t total)
{
    if (!report_ || done < next_) return;
    // Moves on to the next whole multiple: with 9 MiB done, the next report waits for 12 MiB.
    next_ = done - done % PROGRESS_STEP_BYTES + PROGRESS_STEP_BYTES;
    const double share = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    report_(from_ + static_cast<int>(share * (to_ - from_)), key_);
}

}  // namespace tarnfold

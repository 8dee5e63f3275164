// SPDX-License-Identifier: AGPL-3.0-or-later
// The bytes done of one long step of Generate, as a percentage within the
// band of the whole run that the step owns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnfold {

// How much of a long step passes between two reports: often enough that a
// callback that stops the work is heard within a fraction of a second,
// seldom enough to cost nothing.
inline constexpr std::uint64_t PROGRESS_STEP_BYTES = 4 * 1024 * 1024;

class StepProgress {
public:
    // Percentage (0-100) and the localisation key of the current step.
    using Report = std::function<void(int, const std::string&)>;

    // An empty `report` makes this do nothing.
    StepProgress(Report report, int from, int to, std::string key);

    // `done` of `total` bytes: reports `key` at the matching percentage
    // between `from` and `to` each time another PROGRESS_STEP_BYTES are done.
    // Whatever the report throws goes on to the caller.
    void operator()(std::uint64_t done, std::uint64_t total);

private:
    Report report_;
    int from_;
    int to_;
    std::string key_;
    std::uint64_t next_ = PROGRESS_STEP_BYTES;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The live status line on a terminal, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli.h"
#include "tarnfold/transfer/receiver.h"

namespace pollenwick_receive {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    ProgressLine(bool enabled, std::FILE* stream = stderr);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { finish(); }

    // Redraws at most every 250 ms; `codes` counts every code read so far.
    void update(const tarnfold::Receiver& receiver, std::int64_t codes);
    // Ends the line when something was drawn, so later output starts clean.
    void finish();

    // "blocks 12/37 | 180 codes/s | 312 shards missing | 3 invalid | 0 foreign"
    static std::string render(const tarnfold::Receiver& receiver, double codes_per_second);

private:
    bool enabled_;
    pollenwick_tools::StatusLine line_;
    Clock::time_point last_draw_;
    std::int64_t last_codes_ = 0;
};

}  // namespace pollenwick_receive

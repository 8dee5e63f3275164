// SPDX-License-Identifier: AGPL-3.0-or-later
// A one-line progress bar on standard error, redrawn in place.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "cli.h"

namespace pollenwick_export {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    ProgressBar(int total, bool enabled, std::FILE* stream = stderr);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() { finish(); }

    // Redraws at most every 100 ms, and always for the last position.
    void update(int done);
    // Ends the line when something was drawn, so later messages start clean.
    void finish();

    // "[#####.....] 120/454 positions, 00:12 left"
    static std::string render(int done, int total, std::chrono::milliseconds elapsed, int width = 30);

private:
    int total_;
    bool enabled_;
    pollenwick_tools::StatusLine line_;
    Clock::time_point started_;
    Clock::time_point last_draw_;
};

}  // namespace pollenwick_export

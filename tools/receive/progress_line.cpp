// SPDX-License-Identifier: AGPL-3.0-or-later
#include "progress_line.h"

#include <cmath>

namespace pollenwick_receive {

namespace {
// Keeps a terminal status line current without redrawing on each call: update() returns early
// until REDRAW has passed, then formats the receiver's counters with render() and draws them. The
// code rate covers the time since the last draw, not the whole run.
constexpr auto REDRAW = std::chrono::milliseconds(250);
}

ProgressLine::ProgressLine(bool enabled, std::FILE* stream)
    : enabled_(enabled), line_(stream), last_draw_(Clock::now())
{
}

std::string ProgressLine::render(const tarnfold::Receiver& receiver, double codes_per_second)
{
    const auto& counts = receiver.counts();
    std::string line;
    if (receiver.has_start()) {
        line = "blocks " + std::to_string(receiver.blocks_complete()) + "/" + std::to_string(receiver.total_blocks());
    } else {
        line = "waiting for START";
    }
    line += " | " + std::to_string(std::lround(codes_per_second)) + " codes/s";
    if (receiver.has_start()) line += " | " + std::to_string(receiver.shards_missing()) + " shards missing";
    line += " | " + std::to_string(counts.invalid) + " invalid | " + std::to_string(counts.foreign) + " foreign";
    return line;
}

void ProgressLine::update(const tarnfold::Receiver& receiver, std::int64_t codes)
{
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_draw_ < REDRAW) return;
    const double seconds = std::chrono::duration<double>(now - last_draw_).count();
    // The check above keeps seconds at 0.25 or more, so the division is sound; 45 new codes in
    // 0.25 s show as 180 codes/s.
    const std::string line = render(receiver, static_cast<double>(codes - last_codes_) / seconds);
    // Both marks move only on a draw, so codes from skipped calls count in the next rate.
    last_draw_ = now;
    last_codes_ = codes;
    line_.draw(line);
}

void ProgressLine::finish()
{
    line_.finish();
}

}  // namespace pollenwick_receive

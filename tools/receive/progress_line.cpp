#include "progress_line.h"

#include <cmath>

namespace pollenwick_receive {

namespace {
constexpr auto REDRAW = std::chrono::milliseconds(250);
}

ProgressLine::ProgressLine(bool enabled, std::FILE* stream)
    : enabled_(enabled), stream_(stream), last_draw_(Clock::now())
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
    const std::string line = render(receiver, static_cast<double>(codes - last_codes_) / seconds);
    last_draw_ = now;
    last_codes_ = codes;
    // Blank out what a longer previous line left behind.
    const std::size_t pad = last_length_ > line.size() ? last_length_ - line.size() : 0;
    std::fprintf(stream_, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
    std::fflush(stream_);
    last_length_ = line.size();
    drawn_ = true;
}

void ProgressLine::finish()
{
    if (!enabled_ || !drawn_) return;
    std::fputc('\n', stream_);
    std::fflush(stream_);
    drawn_ = false;
}

}  // namespace pollenwick_receive

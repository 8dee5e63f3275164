// SPDX-License-Identifier: AGPL-3.0-or-later
#include "progress_bar.h"

#include <algorithm>
#include <cstdint>

namespace pollenwick_export {

namespace {

// Shows progress as one line of text. render turns the counts and the elapsed time into bar and
// estimate, update decides whether a redraw is due and passes the text to line_, and finish ends
// that line. clock_text formats the estimate, switching to hours at 3600 seconds: 3725 reads
// 1:02:05.
std::string clock_text(std::int64_t seconds)
{
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

}  // namespace

// last_draw_ copies started_, so started_ must stay declared before it in the class.
ProgressBar::ProgressBar(int total, bool enabled, std::FILE* stream)
    : total_(total), enabled_(enabled), line_(stream), started_(Clock::now()), last_draw_(started_)
{
}

std::string ProgressBar::render(int done, int total, std::chrono::milliseconds elapsed, int width)
{
    // Only the bar and the estimate use the clamped count; the text prints done as given.
    const int shown = total > 0 ? std::clamp(done, 0, total) : 0;
    // Multiplied in 64 bits, then rounded down: 120 of 454 at width 30 fills 7. A total of zero
    // gives a full bar.
    const int filled = total > 0 ? static_cast<int>(static_cast<std::int64_t>(width) * shown / total) : width;
    std::string line;
    line.reserve(static_cast<std::size_t>(width) + 48);
    line.append(1, '[');
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '.');
    line.append("] ").append(std::to_string(done)).append(1, '/').append(std::to_string(total));
    line.append(" positions, ");
    // With nothing done there is no rate to extend, and the division below would be by zero.
    if (shown <= 0) return line.append("--:-- left");
    // Rounded up, so the last seconds do not read 00:00.
    const std::int64_t left_ms = elapsed.count() * (total - shown) / shown;
    // 120 of 454 after 4000 ms leaves 11133 ms, shown as 00:12.
    return line.append(clock_text((left_ms + 999) / 1000)).append(" left");
}

void ProgressBar::update(int done)
{
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The first draw and the last position skip the 100 ms limit.
    if (line_.drawn() && done < total_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    line_.draw(render(done, total_, std::chrono::duration_cast<std::chrono::milliseconds>(now - started_)));
}

void ProgressBar::finish()
{
    // The destructor calls this too, so it runs again after an explicit finish.
    line_.finish();
}

}  // namespace pollenwick_export

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/platform/display_sleep.h"

namespace tarnfold {

// Holds the interface's destructor for every platform and, where the system is not Linux, Windows
// or macOS, supplies a blocker that does nothing, so callers need no platform check.
DisplaySleepBlocker::~DisplaySleepBlocker() = default;

#if !defined(__linux__) && !defined(_WIN32) && !defined(__APPLE__)

namespace {

class NoDisplaySleepBlocker final : public DisplaySleepBlocker {
public:
    void block(const QString&) override {}
    void release() override {}
};

}  // namespace

std::unique_ptr<DisplaySleepBlocker> make_display_sleep_blocker()
{
    return std::make_unique<NoDisplaySleepBlocker>();
}

#endif

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Keeps the display awake while codes are on screen: a long cycle must not
// be cut by the screen saver or by display sleep. One implementation per
// platform behind this interface, and a no-op where there is none.
#pragma once

#include <QString>

#include <memory>

namespace tarnfold {

class DisplaySleepBlocker {
public:
    // Releases a block still held.
    virtual ~DisplaySleepBlocker();

    // Keeps the display on until release(); `reason` is shown by desktops
    // that list what inhibits sleep. Blocking twice keeps one block. Call
    // from one thread (Windows ties the request to the calling thread).
    virtual void block(const QString& reason) = 0;
    // Lets the display sleep again; does nothing when not blocked.
    virtual void release() = 0;
};

// The blocker of this platform. Failures (no session bus, no screen saver
// service) are logged once per blocker and otherwise ignored.
std::unique_ptr<DisplaySleepBlocker> make_display_sleep_blocker();

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The freedesktop blocker on a chosen bus, for tests with a bus of their own.
#pragma once

#include <QDBusConnection>

#include <memory>

#include "tarnfold/platform/display_sleep.h"

namespace tarnfold {

// Inhibits through org.freedesktop.ScreenSaver on `bus`.
std::unique_ptr<DisplaySleepBlocker> make_screensaver_blocker(const QDBusConnection& bus);

}  // namespace tarnfold

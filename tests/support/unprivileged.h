// SPDX-License-Identifier: AGPL-3.0-or-later
// Permission cases must bite under CI, which runs as root: they run in a
// child process that first becomes an ordinary user.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace tarnfold::testing {

// The user the child becomes when this process is root ("nobody").
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `body` in a forked child. When this process is root, the child drops
// to UNPRIVILEGED_ID first, and `handed_over` (with everything inside) is
// given to that user beforehand. A failed expectation in the child (printed
// there) fails the calling test. Only for single-threaded test programs.
void run_unprivileged(const std::function<void()>& body,
                      const std::vector<std::filesystem::path>& handed_over = {});

}  // namespace tarnfold::testing

// SPDX-License-Identifier: AGPL-3.0-or-later
// Declares the process DPI-aware on Windows; does nothing elsewhere.
#pragma once

namespace tarnfold {

// Must run before the first window exists. Failures are ignored: Windows
// then applies its own DPI behaviour.
void configure_windows_dpi();

}  // namespace tarnfold

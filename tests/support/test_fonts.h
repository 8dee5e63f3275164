// SPDX-License-Identifier: AGPL-3.0-or-later
// The fonts the tests lay text out with. ctest runs each suite with
// FONTCONFIG_FILE naming one of the configurations in support/fonts, and
// the widget suites a second time with another whose metrics differ; a
// suite run by hand gets DejaVu Sans. Either way the machine's own font
// choice never decides a layout a test measures.
#pragma once

#include <string>

namespace tarnfold::testing {

// Before the application object is made: DejaVu Sans unless a
// configuration was chosen already.
void pin_test_fonts();

// Once the application object exists: what is wrong when the sans font Qt
// found is not the one the configuration names (its package is missing),
// else empty.
std::string test_font_problem();

}  // namespace tarnfold::testing

// SPDX-License-Identifier: AGPL-3.0-or-later
// The full licence text and the third-party notices, one tab each, read from
// the files installed with the program.
#pragma once

#include <QDialog>

#include "tarnfold/package.h"

namespace tarnfold {

class LicencesDialog : public QDialog {
public:
    // The files are looked for from `locations`; a missing one is said so in its tab.
    explicit LicencesDialog(QWidget* parent, const AssetLocations& locations = default_asset_locations());
};

}  // namespace tarnfold

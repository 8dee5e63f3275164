// SPDX-License-Identifier: AGPL-3.0-or-later
// The about box: name, version and purpose, the licence in one line, where
// the source of this version is, and a button to the full licence texts.
#pragma once

#include <QDialog>

namespace tarnfold {

class LicencesDialog;

class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent);

    // The licences window over this box, made on first use.
    void show_licences();

private:
    LicencesDialog* licences_ = nullptr;
};

}  // namespace tarnfold

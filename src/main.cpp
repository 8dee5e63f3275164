// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/utils/logging.h"

// Installs the log handler before the app starts; run_app's result becomes the exit status.
int main(int argc, char** argv)
{
    tarnfold::install_log_handler();
    return tarnfold::run_app(argc, argv);
}

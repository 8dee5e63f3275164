// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-startup-app: starts as pollenwick does (the same libraries,
// the sweep of old folders, the desktop identity, the home screen) and ends
// when its window is first painted; see pollenwick-startup-bare.
#include <QApplication>

#include <memory>

#include "first_paint.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/windows_dpi.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/worker_pool.h"

int main(int argc, char** argv)
{
    using namespace tarnfold;
    install_log_handler();
    configure_windows_dpi();
    WorkerPool sweep(1, "sweep");
    sweep.post(remove_abandoned_temp_dirs);
    set_desktop_identity();
    QApplication app(argc, argv);
    auto root = std::make_unique<TarnfoldApp>();
    pollenwick_startup::exit_on_first_paint(*root);
    root->show();
    root->open_paths({});
    return app.exec();
}

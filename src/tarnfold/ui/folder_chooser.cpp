// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/folder_chooser.h"

#include <QFileDialog>

#include "tarnfold/i18n.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

FolderChooser& chooser()
{
    static FolderChooser instance;
    return instance;
}

}  // namespace

void set_folder_chooser(FolderChooser replacement)
{
    chooser() = std::move(replacement);
}

std::optional<std::filesystem::path> choose_folder(QWidget* parent)
{
    if (chooser()) return chooser()(parent);
    // No start folder: the chooser opens where the platform opens it.
    const QString folder = QFileDialog::getExistingDirectory(parent, get_i18n().tq("home.selectFolder"));
    if (folder.isEmpty()) return std::nullopt;
    return path_from_qstring(folder);
}

}  // namespace tarnfold

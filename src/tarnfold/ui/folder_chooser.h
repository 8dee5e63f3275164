// SPDX-License-Identifier: AGPL-3.0-or-later
// The platform's folder chooser, with a seam so tests can answer it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace tarnfold {

using FolderChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

// The folder chooser, modal over `parent`; empty when the user cancels.
std::optional<std::filesystem::path> choose_folder(QWidget* parent);

// Replaces the native dialog (tests); an empty function restores it.
void set_folder_chooser(FolderChooser chooser);

}  // namespace tarnfold

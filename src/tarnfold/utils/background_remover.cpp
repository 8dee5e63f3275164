// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/background_remover.h"

#include <QRandomGenerator>
#include <QString>

#include "tarnfold/utils/temp_dirs.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// A sibling that keeps the folder's name as its start, so that a run killed
// while deleting still leaves a "tarnfold" folder for the next start's clean-up.
fs::path removal_name(const fs::path& folder)
{
    const QString suffix = QStringLiteral(".removing-%1")
                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    fs::path name = folder.filename();
    name += suffix.toStdString();
    // Staying in the same parent folder makes this a plain rename, not a move elsewhere.
    return folder.parent_path() / name;
}

}  // namespace

BackgroundRemover::BackgroundRemover() = default;

BackgroundRemover::~BackgroundRemover()
{
    worker_.wait_idle();  // the pool would drop the removals not started
}

void BackgroundRemover::remove(const fs::path& folder)
{
    fs::path target = folder.lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) return;
    if (fs::path renamed = removal_name(target); rename_temp_dir(target, renamed)) target = renamed;
    worker_.post([this, target = std::move(target)] {
        std::function<void(const fs::path&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = before_removal_;
        }
        if (hook) hook(target);
        remove_tree_quietly(target);
    });
}

void BackgroundRemover::wait()
{
    worker_.wait_idle();
}

void BackgroundRemover::set_before_removal(std::function<void(const fs::path&)> hook)
{
    std::lock_guard lock(mutex_);
    before_removal_ = std::move(hook);
}

}  // namespace tarnfold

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

// The thread starts here, so the members run() uses must be declared before worker_.
BackgroundRemover::BackgroundRemover() : worker_([this] { run(); }) {}

BackgroundRemover::~BackgroundRemover()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    worker_.join();  // the worker empties the queue before it ends
}

void BackgroundRemover::remove(const fs::path& folder)
{
    fs::path target = folder.lexically_normal();
    // A trailing separator leaves an empty file name: "a/b/" becomes "a/b".
    if (!target.has_filename()) target = target.parent_path();
    std::error_code ec;
    // The link itself is checked, not its target, so a dangling link still counts as present. A
    // failed check returns without throwing.
    if (!fs::exists(fs::symlink_status(target, ec))) return;
    // Renaming on the caller's thread frees the original path before the slow deletion; if it
    // fails, the folder is queued under its old name.
    if (fs::path renamed = removal_name(target); rename_temp_dir(target, renamed)) target = renamed;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(target));
    }
    work_ready_.notify_one();
}

void BackgroundRemover::wait()
{
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the worker pops a folder before deleting it, and busy_ covers
    // that gap.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BackgroundRemover::set_before_removal(std::function<void(const fs::path&)> hook)
{
    std::lock_guard lock(mutex_);
    before_removal_ = std::move(hook);
}

void BackgroundRemover::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Reached with an empty queue only when stopping, so folders still queued are removed
        // first.
        if (queue_.empty()) return;
        const fs::path folder = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Copied under the lock, so set_before_removal() can replace the hook while this one runs
        // unlocked.
        const auto hook = before_removal_;
        lock.unlock();
        if (hook) hook(folder);
        remove_tree_quietly(folder);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// Deletes folders on a worker thread: a 50 MiB transfer leaves 65,556 shard
// files, whose deletion takes seconds the window cannot wait for.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "tarnfold/utils/worker_pool.h"

namespace tarnfold {

class BackgroundRemover {
public:
    BackgroundRemover();
    // Waits for every removal, so that nothing is left behind at exit.
    ~BackgroundRemover();
    BackgroundRemover(const BackgroundRemover&) = delete;
    BackgroundRemover& operator=(const BackgroundRemover&) = delete;

    // Starts deleting `folder` with everything inside and returns at once.
    // The folder is first renamed to a fresh sibling name, which keeps its
    // lock (see make_private_temp_dir), so its own name is free on return;
    // when the rename fails it is deleted where it is. A missing folder is
    // no error. Any thread may call this.
    void remove(const std::filesystem::path& folder);

    // Blocks until every removal asked for so far has finished.
    void wait();

    // Test seam: runs on the worker with each folder just before deleting it.
    void set_before_removal(std::function<void(const std::filesystem::path&)> hook);

private:
    std::mutex mutex_;  // the hook
    std::function<void(const std::filesystem::path&)> before_removal_;
    WorkerPool worker_{1, "remover"};  // last: its task uses the hook
};

}  // namespace tarnfold

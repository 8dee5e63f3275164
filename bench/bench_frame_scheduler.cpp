// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include "tarnfold/transfer/frame_scheduler.h"

namespace {

// A 50 MiB file: 1,821 blocks, the last one holding 12,800 bytes (11 useful data shards).
void BM_Scheduler50MiB(benchmark::State& state)
{
    for (auto _ : state) {
        tarnfold::FrameScheduler scheduler(1821, tarnfold::DATA_SHARDS, tarnfold::PRIMARY_PARITY_SHARDS,
                                           tarnfold::MAX_PARITY_SHARDS, 4, 11);
        benchmark::DoNotOptimize(scheduler.all_grid_frames().data());
    }
}
BENCHMARK(BM_Scheduler50MiB)->Unit(benchmark::kMillisecond);

}  // namespace

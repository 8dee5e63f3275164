// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/background_remover.h"
#include "tarnfold/utils/temp_dirs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The shard folder of a 50 MiB transfer: 1821 blocks of 36 shards of 1200 bytes.
constexpr int BLOCKS = 1821;

fs::path shard_folder_of_50_mib()
{
    const fs::path folder = tarnfold::make_private_temp_dir("tarnfold_shards_");
    const std::string shard(1200, 'x');
    for (int block = 0; block < BLOCKS; ++block) {
        for (int s = 0; s < 36; ++s) {
            std::ofstream(folder / tarnfold::TransferService::shard_file_name(block, s), std::ios::binary) << shard;
        }
    }
    return folder;
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time for remove() to hand the folder over (the UI thread's share) and for
// the whole deletion; the files are written before each run, untimed.
void BM_BackgroundRemove50MiBShards(benchmark::State& state)
{
    tarnfold::testing::Sandbox sandbox;
    double returned_ms = 0, total_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = shard_folder_of_50_mib();
        state.ResumeTiming();
        tarnfold::BackgroundRemover remover;
        const Clock::time_point start = Clock::now();
        remover.remove(folder);
        returned_ms += ms_since(start);
        remover.wait();
        total_ms += ms_since(start);
    }
    state.counters["remove_returns_ms"] = returned_ms / double(state.iterations());
    state.counters["deleted_ms"] = total_ms / double(state.iterations());
    state.counters["files"] = BLOCKS * 36 + 1;
}
BENCHMARK(BM_BackgroundRemove50MiBShards)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "support/temp_dir.h"
#include "tarnfold/transfer/transfer_service.h"

namespace {

// Building a transfer of a file of Arg MiB; removing the shard folder is not timed.
// Run with a 5 or 200 MiB argument under /usr/bin/time -v to see that peak
// memory does not grow with the file.
void BM_CreateTransfer(benchmark::State& state)
{
    tarnfold::testing::TempDir dir;
    const auto path = dir.path() / "payload.bin";
    {
        std::mt19937_64 rng(42);
        std::vector<std::uint64_t> chunk(1 << 17);
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t written = 0; written < state.range(0) << 20;
             written += static_cast<std::int64_t>(chunk.size() * 8)) {
            for (auto& v : chunk) v = rng();
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    tarnfold::TransferService service;
    const tarnfold::PreparedPayload payload{path, "payload.bin", false};
    for (auto _ : state) {
        tarnfold::Transfer t = service.create(payload);
        state.PauseTiming();
        tarnfold::TransferService::cleanup_shards(&t);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) << 20));
}
BENCHMARK(BM_CreateTransfer)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CreateTransfer)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

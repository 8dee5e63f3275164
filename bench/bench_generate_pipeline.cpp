// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

#include "support/temp_dir.h"
#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/payload/generate_pipeline.h"

namespace {

// Bytes this process has read through system calls so far, cached or not.
double read_bytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Generate of one file of Arg KiB, random so an archive is as large as the
// file: from 1 MiB on it is zipped, then the transfer is built from the archive. Besides
// the time it gives how many times the file's size Generate read.
// Run one size per process, e.g. --benchmark_filter=BM_Generate/1048576.
void BM_Generate(benchmark::State& state)
{
    tarnfold::testing::TempDir dir;
    const auto path = dir.path() / "payload.bin";
    const std::int64_t size = state.range(0) << 10;
    {
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> chunk(1 << 17);
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t written = 0; written < size;) {
            for (auto& v : chunk) v = rng();
            const auto n = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(chunk.size() * 8));
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    const tarnfold::FileService files;
    const tarnfold::CompressionService compression;
    const tarnfold::TransferService transfers;
    const tarnfold::GeneratePipeline pipeline(files, compression, transfers);
    double read = 0;
    for (auto _ : state) {
        const double before = read_bytes();
        tarnfold::GeneratedTransfer generated = pipeline.run({path});
        read += read_bytes() - before;
        state.PauseTiming();
        tarnfold::TransferService::cleanup_shards(&generated.transfer);
        files.cleanup(generated.prepared);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["reads_of_file"] = read / static_cast<double>(state.iterations()) / static_cast<double>(size);
}
BENCHMARK(BM_Generate)->Arg(900)->Arg(3072)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

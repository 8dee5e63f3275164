// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/erasure_coding_service.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using tarnfold::Bytes;

// The generator's seed is fixed, so each run codes the same bytes and timings can be compared
// between runs. Both arguments are cast to an unsigned size and must not be negative.
std::vector<Bytes> random_block(int shards, int size)
{
    std::mt19937 rng(12345);
    // Drawn as int because the standard distribution does not take 8-bit types; both bounds are
    // included, so the cast back to a byte loses nothing.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Bytes> block(static_cast<std::size_t>(shards), Bytes(static_cast<std::size_t>(size)));
    for (auto& shard : block) {
        for (auto& b : shard) b = static_cast<std::uint8_t>(byte(rng));
    }
    return block;
}

// The result is built and destroyed inside each timed pass, a cost that BM_EncodeBlockInto spreads
// over the run by keeping its buffer.
void BM_EncodeBlock(benchmark::State& state)
{
    const tarnfold::ErasureCodingService codec;
    const auto data = random_block(codec.data_shards(), codec.shard_size());
    for (auto _ : state) {
        auto shards = codec.encode(data);
        benchmark::DoNotOptimize(shards.data());
    }
    // Only data shards are counted, not parity, so the rates of these benchmarks are in payload
    // bytes and compare directly.
    state.SetBytesProcessed(state.iterations() * codec.data_shards() * codec.shard_size());
}
BENCHMARK(BM_EncodeBlock);

// The builder's loop: one output buffer reused for every block.
void BM_EncodeBlockInto(benchmark::State& state)
{
    const tarnfold::ErasureCodingService codec;
    const auto data = random_block(codec.data_shards(), codec.shard_size());
    std::vector<Bytes> out;
    for (auto _ : state) {
        codec.encode_into(data, out);
        benchmark::DoNotOptimize(out.data());
        // The buffer outlives the loop, so the compiler must be made to treat its contents as
        // read, or it could drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * codec.data_shards() * codec.shard_size());
}
BENCHMARK(BM_EncodeBlockInto);

// Worst case for the sender's code: data shards 0 to 11 lost.
void BM_DecodeBlock(benchmark::State& state)
{
    const tarnfold::ErasureCodingService codec;
    const auto encoded = codec.encode(random_block(codec.data_shards(), codec.shard_size()));
    std::vector<std::optional<Bytes>> slots(encoded.begin(), encoded.end());
    // A lost shard stays as an empty slot, since the index tells the codec which shard it was.
    for (int d = 0; d < 12; ++d) slots[static_cast<std::size_t>(d)].reset();
    for (auto _ : state) {
        auto data = codec.decode(slots);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * codec.data_shards() * codec.shard_size());
}
BENCHMARK(BM_DecodeBlock);

// Every block missing other shards than the last few: no kept inverse
// serves, so each decode inverts its matrix again.
void BM_DecodeBlockNewLosses(benchmark::State& state)
{
    const tarnfold::ErasureCodingService codec;
    const auto encoded = codec.encode(random_block(codec.data_shards(), codec.shard_size()));
    std::vector<std::vector<std::optional<Bytes>>> blocks;
    // The `<=` makes one loss pattern more than DECODE_PLANS_KEPT: shards 0 to 11, then 1 to 12
    // and so on. Taken in rotation, a pattern returns only after all the others have been decoded.
    for (std::size_t first = 0; first <= tarnfold::ErasureCodingService::DECODE_PLANS_KEPT; ++first) {
        std::vector<std::optional<Bytes>> slots(encoded.begin(), encoded.end());
        for (std::size_t d = first; d < first + 12; ++d) slots[d].reset();
        blocks.push_back(std::move(slots));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto data = codec.decode(blocks[next]);
        benchmark::DoNotOptimize(data.data());
        next = (next + 1) % blocks.size();
    }
    state.SetBytesProcessed(state.iterations() * codec.data_shards() * codec.shard_size());
}
BENCHMARK(BM_DecodeBlockNewLosses);

}  // namespace

// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include "tarnfold/transfer/protocol_v2_encoder.h"

namespace {

// Times the encoding of one shard packet with a fixed id and a shard filled with a repeating byte
// pattern. Throughput counts the shard's bytes alone, so what the packet adds around them is left
// out.
void BM_ShardPacket(benchmark::State& state)
{
    const tarnfold::Bytes tid{0xA1, 0xB2, 0xC3, 0xD4};
    tarnfold::Bytes shard(tarnfold::SHARD_SIZE);
    for (std::size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<std::uint8_t>(i * 31);
    tarnfold::TarnfoldBinaryEncoder encoder;
    for (auto _ : state) {
        auto packet = encoder.encode_shard(tid, 1234, 25, shard, true);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * tarnfold::SHARD_SIZE);
}
BENCHMARK(BM_ShardPacket);

}  // namespace

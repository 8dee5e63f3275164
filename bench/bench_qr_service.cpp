// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <qrencode.h>

#include <random>

#include "tarnfold/constants.h"
#include "tarnfold/playback/qr_service.h"

namespace {

// A SHARD-sized packet of random bytes (the encoder's work does not depend on content).
tarnfold::Bytes shard_packet()
{
    std::mt19937 rng(42);
    tarnfold::Bytes packet(tarnfold::HEADER_SIZE + tarnfold::SHARD_SIZE);
    for (auto& byte : packet) byte = static_cast<std::uint8_t>(rng());
    return packet;
}

void BM_QrGenerateShard(benchmark::State& state)
{
    const tarnfold::Bytes packet = shard_packet();
    const tarnfold::QrService service;
    for (auto _ : state) {
        QImage image = service.generate(packet);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_QrGenerateShard)->Unit(benchmark::kMillisecond);

// The symbol encoder alone, the floor for the benchmark above.
void BM_QrEncodeOnly(benchmark::State& state)
{
    const tarnfold::Bytes packet = shard_packet();
    for (auto _ : state) {
        QRcode* code = QRcode_encodeData(static_cast<int>(packet.size()), packet.data(), 0, QR_ECLEVEL_M);
        benchmark::DoNotOptimize(code);
        QRcode_free(code);
    }
}
BENCHMARK(BM_QrEncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

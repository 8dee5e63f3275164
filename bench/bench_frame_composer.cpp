// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tarnfold/constants.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/qr_service.h"

namespace {

// Four different SHARD-sized symbols, rendered once and kept grey as the
// composer's frame cache keeps them.
std::vector<QImage> cached_frame_images()
{
    std::mt19937 rng(42);
    const tarnfold::QrService service;
    std::vector<QImage> images;
    for (int slot = 0; slot < 4; ++slot) {
        tarnfold::Bytes packet(tarnfold::HEADER_SIZE + tarnfold::SHARD_SIZE);
        for (auto& byte : packet) byte = static_cast<std::uint8_t>(rng());
        images.push_back(service.generate(packet).convertToFormat(QImage::Format_Grayscale8));
    }
    return images;
}

// One grid position of a full-screen area: codes per frame, then the area's
// width and height (1080p and 4K full screen). The scaling of the symbols is
// most of the cost.
void BM_ComposeGridFrame(benchmark::State& state)
{
    const std::vector<QImage> images = cached_frame_images();
    const int codes = static_cast<int>(state.range(0));
    const QSize area(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    for (auto _ : state) {
        QImage frame = tarnfold::FrameComposer::compose_grid(images, codes, area);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ComposeGridFrame)
    ->ArgsProduct({{1, 2, 4}, {1334}, {690}})
    ->ArgsProduct({{1, 2, 4}, {1862}, {992}})
    ->ArgsProduct({{1, 2, 4}, {3782}, {2072}})
    ->Unit(benchmark::kMillisecond);

// The solo view of a burst or control position at the same size.
void BM_ComposeSoloFrame(benchmark::State& state)
{
    const std::vector<QImage> images = cached_frame_images();
    for (auto _ : state) {
        QImage frame = tarnfold::FrameComposer::compose_solo(images.front(), QSize(1920, 1080));
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ComposeSoloFrame)->Unit(benchmark::kMillisecond);

}  // namespace

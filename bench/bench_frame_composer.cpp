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

// One 4-code grid position of a full-HD area; the Lanczos scaling of the four
// symbols is the cost.
void BM_ComposeGridFrame(benchmark::State& state)
{
    const std::vector<QImage> images = cached_frame_images();
    for (auto _ : state) {
        QImage frame = tarnfold::FrameComposer::compose_grid(images, 4, QSize(1920, 1080));
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ComposeGridFrame)->Unit(benchmark::kMillisecond);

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

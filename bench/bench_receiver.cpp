// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "decode_pool.h"
#include "support/temp_dir.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/receiver.h"
#include "tarnfold/transfer/transfer_service.h"

namespace {

using namespace tarnfold;
namespace fs = std::filesystem;

// A transfer of `mib` MiB of random bytes, its shards on disk.
struct BuiltTransfer {
    explicit BuiltTransfer(std::int64_t mib)
    {
        const fs::path path = dir.path() / "payload.bin";
        std::mt19937_64 rng(42);
        std::vector<std::uint64_t> chunk(1 << 17);
        std::ofstream out(path, std::ios::binary);
        for (std::int64_t written = 0; written < mib << 20; written += static_cast<std::int64_t>(chunk.size() * 8)) {
            for (auto& v : chunk) v = rng();
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
        out.close();
        transfer = service.create(PreparedPayload{path, "payload.bin", false});
        sequence.emplace(service.scheduler_for(transfer, QR_PER_FRAME));
    }
    ~BuiltTransfer() { TransferService::cleanup_shards(&transfer); }

    // Every packet of one cycle at 4 codes per frame, in screen order.
    void for_each_packet(const std::function<void(const Bytes&)>& take) const
    {
        for (int i = 0; i < sequence->length(); ++i) {
            const PositionKind kind = sequence->kind_at(i);
            if (kind == PositionKind::Start) {
                take(service.build_start_payload(transfer));
            } else if (kind == PositionKind::EndPrimary) {
                take(service.build_end_primary_payload(transfer));
            } else if (kind == PositionKind::End) {
                take(service.build_end_payload(transfer));
            } else {
                for (const ShardRef& slot : sequence->grid_at(i)->slots) {
                    take(service.build_shard_payload(transfer, slot.block_index, slot.shard_index).payload);
                }
            }
        }
    }

    testing::TempDir dir;
    TransferService service;
    Transfer transfer;
    std::optional<PlaybackSequence> sequence;
};

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The core alone, packets already decoded and in memory: one whole cycle of
// Arg MiB pushed and the file checked. Bytes are the shard bytes pushed.
void BM_ReceiverThroughput(benchmark::State& state)
{
    const BuiltTransfer built(state.range(0));
    std::vector<Bytes> packets;
    built.for_each_packet([&](const Bytes& p) { packets.push_back(p); });
    std::int64_t shard_bytes = 0;
    for (const Bytes& p : packets) {
        if (p[3] == TYPE_SHARD) shard_bytes += SHARD_SIZE;
    }
    for (auto _ : state) {
        testing::TempDir work;
        Receiver receiver(work.path());
        for (const Bytes& p : packets) receiver.push(p);
        benchmark::DoNotOptimize(receiver.finish());
    }
    state.SetBytesProcessed(state.iterations() * shard_bytes);
    state.counters["packets"] = static_cast<double>(packets.size());
}
BENCHMARK(BM_ReceiverThroughput)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same cycle fed packet by packet as the sender rebuilds them, never
// held together: how far resident memory grows while receiving. Run one size
// per process (--benchmark_filter=BM_ReceiverMemory/50) under
// /usr/bin/time -v for the whole process's peak as well.
void BM_ReceiverMemory(benchmark::State& state)
{
    const BuiltTransfer built(state.range(0));
    double growth = 0;
    for (auto _ : state) {
        testing::TempDir work;
        const double before = resident_mib();
        Receiver receiver(work.path());
        std::int64_t count = 0;
        built.for_each_packet([&](const Bytes& p) {
            receiver.push(p);
            if (++count % 256 == 0) growth = std::max(growth, resident_mib() - before);
        });
        benchmark::DoNotOptimize(receiver.finish());
        growth = std::max(growth, resident_mib() - before);
    }
    state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_ReceiverMemory)->Arg(5)->Arg(50)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One whole cycle of a 1 MiB file at 4 codes per frame, composed at
// 1920 x 1080 as the export tool does, then decoded by the receiving tool's
// pool on Arg threads: from grey pictures in memory (as camera frames
// arrive) or from the PNG files the export writes.
struct ExportedCycle {
    ExportedCycle()
    {
        const BuiltTransfer built(1);
        const QrService qr;
        FrameComposer composer(*built.sequence, built.transfer, built.service, qr);
        composer.prepare_control_images();
        for (int i = 0; i < built.sequence->length(); ++i) {
            const QImage picture = composer.compose_position(i, QSize(1920, 1080)).convertToFormat(QImage::Format_Grayscale8);
            cv::Mat grey(picture.height(), picture.width(), CV_8UC1, const_cast<uchar*>(picture.constBits()),
                         static_cast<std::size_t>(picture.bytesPerLine()));
            pictures.push_back(grey.clone());
            const fs::path file = dir.path() / (std::to_string(100000 + i) + ".png");
            cv::imwrite(file.string(), pictures.back(), {cv::IMWRITE_PNG_COMPRESSION, 1});
            files.push_back(file);
        }
    }
    testing::TempDir dir;
    std::vector<cv::Mat> pictures;
    std::vector<fs::path> files;
};

const ExportedCycle& exported_cycle()
{
    static const ExportedCycle cycle;
    return cycle;
}

void decode_cycle(benchmark::State& state, bool from_files)
{
    const ExportedCycle& cycle = exported_cycle();
    std::int64_t codes = 0;
    for (auto _ : state) {
        pollenwick_receive::DecodePool pool(static_cast<int>(state.range(0)), QR_PER_FRAME);
        codes = 0;
        for (std::size_t i = 0; i < cycle.pictures.size(); ++i) {
            pollenwick_receive::Frame frame;
            if (from_files) {
                frame.file = cycle.files[i];
            } else {
                frame.image = cycle.pictures[i];
            }
            pool.submit(std::move(frame), true);
            while (auto decoded = pool.next(false)) codes += static_cast<std::int64_t>(decoded->codes.packets.size());
        }
        while (auto decoded = pool.next(true)) codes += static_cast<std::int64_t>(decoded->codes.packets.size());
    }
    const auto pictures = static_cast<double>(cycle.pictures.size());
    state.counters["pictures_per_s"] = benchmark::Counter(pictures, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["codes_per_s"] =
        benchmark::Counter(static_cast<double>(codes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["codes"] = static_cast<double>(codes);
    state.counters["pictures"] = pictures;
}

void BM_DecodeCyclePictures(benchmark::State& state)
{
    decode_cycle(state, false);
}
BENCHMARK(BM_DecodeCyclePictures)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DecodeCyclePngFiles(benchmark::State& state)
{
    decode_cycle(state, true);
}
BENCHMARK(BM_DecodeCyclePngFiles)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

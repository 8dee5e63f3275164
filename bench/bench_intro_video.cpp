// SPDX-License-Identifier: AGPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

#include "tarnfold/package.h"
#include "tarnfold/playback/intro_video.h"

namespace {

// The countdown number needs the font database.
void ensure_gui_app()
{
    static int argc = 1;
    static char name[] = "pollenwick-bench";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) {
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QGuiApplication(argc, argv);
    }
}

// One frame of the shipped intro video decoded, as each video tick does.
void BM_IntroVideoRead(benchmark::State& state)
{
    tarnfold::IntroVideoCapture capture(tarnfold::intro_video_path());
    for (auto _ : state) benchmark::DoNotOptimize(capture.read());
}
BENCHMARK(BM_IntroVideoRead)->Unit(benchmark::kMillisecond);

// A 640 x 360 video frame composed for a full-screen QR area of Arg(0) x Arg(1),
// on the UI thread at every video frame during the countdown.
void BM_ComposeCountdownFrame(benchmark::State& state)
{
    ensure_gui_app();
    tarnfold::IntroVideoCapture capture(tarnfold::intro_video_path());
    const QImage frame = *capture.read();
    const QSize area(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(tarnfold::compose_countdown_frame(frame, 3, area));
}
BENCHMARK(BM_ComposeCountdownFrame)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

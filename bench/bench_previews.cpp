// SPDX-License-Identifier: AGPL-3.0-or-later
// The work behind one preview, step by step, without the polling around it
// (pollenwick-preview-timing measures request to delivery).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "sample_files.h"
#include "support/temp_dir.h"
#include "tarnfold/preview/document_preview_render.h"
#include "tarnfold/preview/pdf_raster.h"
#include "tarnfold/preview/preview_service.h"
#include "tarnfold/utils/image_decode.h"
#include "tarnfold/utils/image_scale.h"
#include "tarnfold/utils/text.h"

namespace {

using namespace tarnfold;

// Text needs the font database of a GUI application; one for the process.
void ensure_gui()
{
    // The lambda runs on the first call alone; later calls find the application already there.
    static std::unique_ptr<QGuiApplication> app = [] {
        // Set before the application is constructed, since Qt picks its platform plugin then. A
        // value already in the environment wins.
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QGuiApplication keeps a reference to argc and needs argv for its whole
        // life.
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

const testing::TempDir& folder()
{
    // Made on first use and kept until the process exits, so paths below it hold for every
    // benchmark here.
    static testing::TempDir dir;
    return dir;
}

std::filesystem::path photo_12mp()
{
    // Written once and shared by both JPEG benchmarks: the library may call a benchmark function
    // several times while it settles the iteration count. 4000 x 3000 is 12 million pixels.
    static const std::filesystem::path path = [] {
        const auto p = folder().path() / "photo.jpg";
        samples::write_photo(p, 4000, 3000, 4000);
        return p;
    }();
    return path;
}

void BM_JpegDecode12MP(benchmark::State& state)
{
    const auto path = photo_12mp();
    for (auto _ : state) benchmark::DoNotOptimize(decode_image(path).constBits());
}
BENCHMARK(BM_JpegDecode12MP)->Unit(benchmark::kMillisecond);

void BM_JpegPreview12MP(benchmark::State& state)
{
    const auto path = photo_12mp();
    for (auto _ : state) {
        // The same limit goes to the decoder and to the shrink after it, so the time covers both
        // steps of a preview.
        benchmark::DoNotOptimize(shrink_to_fit(decode_image(path, IMAGE_MAX_EDGE), IMAGE_MAX_EDGE).constBits());
    }
}
BENCHMARK(BM_JpegPreview12MP)->Unit(benchmark::kMillisecond);

void BM_LanczosShrink12MP(benchmark::State& state)
{
    // Pixels made in memory, so no decoding is timed; the target is exactly half of each side.
    QImage image(4000, 3000, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    for (auto _ : state) benchmark::DoNotOptimize(lanczos_resize(image, 2000, 1500).constBits());
}
BENCHMARK(BM_LanczosShrink12MP)->Unit(benchmark::kMillisecond);

// The preview panel's redraw of a decoded photo fitted into the pane; this
// one runs on the UI thread.
void BM_LanczosPanelFit(benchmark::State& state)
{
    QImage image(2000, 1500, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    // Both sides shrink by 0.308 (2000 to 616, 1500 to 462), which keeps the 4:3 shape.
    for (auto _ : state) benchmark::DoNotOptimize(lanczos_resize(image, 616, 462).constBits());
}
BENCHMARK(BM_LanczosPanelFit)->Unit(benchmark::kMillisecond);

void BM_PdfPage(benchmark::State& state)
{
    const auto path = folder().path() / "text.pdf";
    std::vector<std::string> pages(20, std::string("A page of text"));
    for (auto& page : pages) {
        // Each page ends up with 29 lines: the opening one and these 28.
        for (int line = 0; line < 28; ++line) page += "\nLine " + std::to_string(line) + " of a text page.";
    }
    samples::write_pdf(path, pages);
    // Page index 0 alone is rendered, though the file holds twenty.
    for (auto _ : state) benchmark::DoNotOptimize(rasterize_pdf_page(path, 0, DEFAULT_ZOOM));
}
BENCHMARK(BM_PdfPage)->Unit(benchmark::kMillisecond);

void BM_DocxRender30Paragraphs(benchmark::State& state)
{
    // Has to come before the first render, which draws text.
    ensure_gui();
    const auto path = folder().path() / "thirty.docx";
    std::vector<std::string> paragraphs;
    for (int i = 0; i < 30; ++i) {
        paragraphs.push_back(std::to_string(i) + ". A paragraph long enough to wrap onto a second line of the "
                                                 "page, as most paragraphs of a real document do.");
    }
    samples::write_docx_paragraphs(path, paragraphs);
    for (auto _ : state) benchmark::DoNotOptimize(render_docx_preview(path).constBits());
}
BENCHMARK(BM_DocxRender30Paragraphs)->Unit(benchmark::kMillisecond);

void BM_ZipRender200Entries(benchmark::State& state)
{
    ensure_gui();
    const auto path = folder().path() / "many.zip";
    samples::ZipParts parts;
    // One byte per entry, so the number of entries sets the cost rather than their content.
    for (int i = 0; i < 200; ++i) parts.emplace_back("folder/file" + std::to_string(i) + ".txt", "x");
    samples::write_zip_parts(path, parts);
    for (auto _ : state) benchmark::DoNotOptimize(render_zip_preview(path).constBits());
}
BENCHMARK(BM_ZipRender200Entries)->Unit(benchmark::kMillisecond);

}  // namespace

// SPDX-License-Identifier: AGPL-3.0-or-later
// Measures previews the way the screens get them: from request() to the
// callback through one-shot UI timers, per kind, for a cache hit, and the
// longest stall of the UI thread while a burst of focus changes runs with
// a preview panel on screen. With --shots DIR it also saves the pictures, and
// the sample files they show in DIR/files.
//
//   pollenwick-preview-timing [--runs N] [--shots DIR]
//   pollenwick-preview-timing --zoom
//   pollenwick-preview-timing --file PATH   (one preview of PATH: time and peak memory)

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sample_files.h"
#include "tarnfold/preview/preview_service.h"
#include "tarnfold/ui/preview_panel.h"
#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

namespace fs = std::filesystem;
using namespace tarnfold;

namespace {

// Measures previews in one of three jobs that main picks: the standard run, the zoom memory check,
// or a single preview of a given file. The standard run writes sample files from fixtures(), times
// each kind, then records event-loop gaps with a panel shown, and saves pictures if a folder was
// named. Requested results arrive through timers on the UI thread, so code that waits for them
// must turn an event loop and not sleep. The standard run and the zoom check keep their samples in
// one temporary folder, which main removes after them.
const char* const LOREM =
    "Pollenwick sends one file to a phone as a stream of QR codes, each block protected by parity "
    "shards so that any twenty-four of thirty-six codes rebuild it.";

// The scheduler handed to the service. The task runs in the application's thread, and only while
// an event loop turns there.
void schedule_on_timer(int delay_ms, std::function<void()> task)
{
    QTimer::singleShot(delay_ms, qApp, std::move(task));
}

// Waits about `ms` milliseconds while events are still handled, so timers, paints and deliveries
// go on. Main never starts the application's own loop, which makes these short local loops the
// ones that drive the panel.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One kind of sample. `write` fills whatever path it is given, so callers can make several copies,
// adding `extension` to names of their own.
struct Fixture {
    std::string label;
    std::string extension;
    std::function<void(const fs::path&)> write;
};

// The order and the number of entries matter. save_shots picks them by index (0 PDF, 1 JPEG, 2
// Word, 3 ZIP), and measure_ui_gap reads 20 files, five from each of the four kinds. With fewer
// kinds it would read past the end of its list; with more, the later ones would go unused.
std::vector<Fixture> fixtures()
{
    return {
        {"PDF, 20 text pages, page 1 at 1.5", ".pdf",
         [](const fs::path& p) {
             std::vector<std::string> pages;
             for (int i = 0; i < 20; ++i) {
                 std::string text = "Page " + std::to_string(i + 1);
                 for (int line = 0; line < 28; ++line) text += "\nLine " + std::to_string(line + 1) + " of a text page.";
                 pages.push_back(text);
             }
             samples::write_pdf(p, pages);
         }},
        {"JPEG, 12 megapixels (4000 x 3000)", ".jpg",
         [](const fs::path& p) { samples::write_photo(p, 4000, 3000, 4000); }},
        {"Word, 30 paragraphs", ".docx",
         [](const fs::path& p) {
             std::string body = samples::docx_paragraph("A thirty-paragraph document", "Title");
             // Starts at 1 because the title is the first paragraph, which makes 30 in all.
             // Paragraphs 10 and 20 become the headings Section 1 and Section 2.
             for (int i = 1; i < 30; ++i) {
                 body += i % 10 == 0 ? samples::docx_paragraph("Section " + std::to_string(i / 10), "Heading1")
                                     : samples::docx_paragraph(std::to_string(i) + ". " + LOREM);
             }
             samples::write_docx(p, body);
         }},
        {"ZIP, 200 entries", ".zip",
         [](const fs::path& p) {
             samples::ZipParts parts;
             for (int i = 0; i < 200; ++i) {
                 const std::string folder = "folder" + std::to_string(i % 5) + "/";
                 const char* ext = i % 3 == 0 ? ".pdf" : i % 3 == 1 ? ".jpg" : ".txt";
                 // Entry sizes grow by 37 bytes, from 100 for the first to 7463 for the last.
                 parts.emplace_back(folder + "file" + std::to_string(i) + ext, std::string(100 + i * 37, 'x'));
             }
             samples::write_zip_parts(p, parts);
         }},
    };
}

struct Stats {
    double min = 0, median = 0, max = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; main
// ensures that by keeping runs at 1 or more. The median is the element at size / 2: the fourth of
// seven, or the upper of the two middle ones when the count is even.
Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Milliseconds from request() to the callback.
double time_request(PreviewService& service, const fs::path& path)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double elapsed = -1;
    // Started before request(), so work done inside that call counts as well.
    clock.start();
    // The callback uses this function's locals by reference, which holds because exec() below does
    // not return until the callback quits the loop. The answer has to come from a timer: a quit()
    // before exec() has no effect, and the wait would not end.
    service.request(path, schedule_on_timer, [&](const PreviewResult& result) {
        elapsed = clock.nsecsElapsed() / 1e6;
        // An error is reported but still timed, so its figure enters the statistics.
        if (result.kind == PreviewKind::Error) std::fprintf(stderr, "error result for %s\n", path.c_str());
        loop.quit();
    });
    loop.exec();
    return elapsed;
}

void measure_kinds(const fs::path& folder, int runs)
{
    // One service for every kind and both passes; the cache-hit pass needs the one that handled
    // the first requests.
    PreviewService service;
    std::printf("%-40s %8s %8s %8s   (ms, %d runs, request to delivery)\n", "file", "min", "median", "max", runs);
    for (const Fixture& fixture : fixtures()) {
        std::vector<fs::path> copies;
        for (int i = 0; i < runs; ++i) {
            // A copy per run, so that no run is answered from the cache.
            copies.push_back(folder / ("timing" + std::to_string(i) + fixture.extension));
            // All copies are written before the timing starts, so disk writes stay out of the
            // figures.
            fixture.write(copies.back());
        }
        std::vector<double> times;
        for (const fs::path& p : copies) times.push_back(time_request(service, p));
        const Stats s = stats(times);
        std::printf("%-40s %8.1f %8.1f %8.1f\n", fixture.label.c_str(), s.min, s.median, s.max);

        std::vector<double> hits;
        // Asks again for a file already previewed above. The figures stand for cache hits as long
        // as the service still holds that result.
        for (int i = 0; i < runs; ++i) hits.push_back(time_request(service, copies.front()));
        const Stats h = stats(hits);
        std::printf("%-40s %8.1f %8.1f %8.1f\n", ("  cache hit of the same " + fixture.extension).c_str(), h.min,
                    h.median, h.max);
    }
}

// The longest time between two turns of the event loop while 20 focus
// changes, one every 30 ms, are previewed into a panel on screen.
void measure_ui_gap(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const Fixture& fixture : fixtures()) {
        for (int i = 0; i < 5; ++i) {
            files.push_back(folder / ("burst" + std::to_string(i) + fixture.extension));
            fixture.write(files.back());
        }
    }
    PreviewService service;
    PreviewPanel panel(nullptr, font_family(), {}, true);
    panel.resize(640, 760);
    panel.show();
    // Lets the panel appear and settle, so that its start-up is not counted as a gap.
    spin(100);

    // The longest single step of each kind on the UI thread, to tell our
    // own work from time the thread merely waited for a core.
    std::map<std::string, double> longest;
    // Runs a step and keeps the longest time per label. A new label starts at 0, since the map
    // zero-initialises its value.
    const auto timed = [&](const char* what, const std::function<void()>& step) {
        QElapsedTimer t;
        t.start();
        step();
        double& slot = longest[what];
        slot = std::max(slot, t.nsecsElapsed() / 1e6);
    };
    // Wrapped so that the clock covers the task itself and not the delay before it. The service
    // gets the same treatment through timed_schedule, under another label.
    panel.set_schedule([&](int delay_ms, std::function<void()> task) {
        QTimer::singleShot(delay_ms, qApp, [&, task] { timed("panel redraw", task); });
    });
    const auto timed_schedule = [&](int delay_ms, std::function<void()> task) {
        QTimer::singleShot(delay_ms, qApp, [&, task] { timed("poll (and show_result)", task); });
    };

    QElapsedTimer clock;
    clock.start();
    std::vector<double> gaps;
    qint64 last = clock.nsecsElapsed();
    QTimer turn;
    // A zero interval fires on every turn of the event loop. The time between two firings is
    // therefore how long other work kept the loop busy.
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back((now - last) / 1e6);
        last = now;
    });
    turn.start();

    int delivered = 0;
    for (int i = 0; i < 20; ++i) {
        const FileItem item = FileItem::from_entry({files[static_cast<std::size_t>(i)], files[i].filename().string(),
                                                    static_cast<std::int64_t>(fs::file_size(files[i]))});
        timed("show_loading and request", [&] {
            panel.show_loading(item);
            service.request(item.path, timed_schedule, [&, item](const PreviewResult& result) {
                // Results the service no longer wants delivered are dropped, so `delivered` may
                // stay below 20. That is why the wait after the burst asks for one delivery and
                // not for all.
                if (!service.should_deliver(result.request_id)) return;
                panel.show_result(item, result);
                ++delivered;
            });
        });
        // Sets the pace of the burst, and is also where the timers, polls and redraws being
        // measured get to run.
        spin(30);
    }
    while (delivered == 0) spin(20);
    // Queued tasks refer to locals of this function, so they are given time to run while those
    // still exist.
    spin(300);  // the deferred first draw and anything still queued
    turn.stop();
    // Longest first: the line below prints the top three.
    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    std::printf("\nUI thread, burst of 20 focus changes 30 ms apart into a shown panel:\n");
    std::printf("  longest gap between event-loop turns: %.1f ms (next: %.1f, %.1f; %zu turns)\n", gaps[0], gaps[1],
                gaps[2], gaps.size());
    for (const auto& [what, ms] : longest) std::printf("  longest %s: %.1f ms\n", what.c_str(), ms);
}

// Writes six sample files into `folder`, then saves for each the bare preview image and a picture
// of the panel showing it. Main later copies the same six names out of `folder`, so a kind added
// here belongs in that list too.
void save_shots(const fs::path& folder, const fs::path& out)
{
    fs::create_directories(out);
    // Cells marked t="s" hold an index into the string list at the end: the 3 in A2 reads
    // Tornillos. There is no row 4, so the sheet has a gap.
    samples::write_xlsx(folder / "shot.xlsx", "Ventas 2024",
                        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
                        R"(<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2"><v>1250</v></c><c r="C2"><v>0.125</v></c></row>)"
                        R"(<row r="3"><c r="A3" t="s"><v>4</v></c><c r="B3"><v>980.5</v></c><c r="C3" t="b"><v>1</v></c></row>)"
                        R"(<row r="5"><c r="A5" t="inlineStr"><is><t>A rather long product description</t></is></c></row>)",
                        {"Producto", "Importe", "Margen", "Tornillos", "Arandelas"});
    samples::PptxFixture slides;
    slides.slide_trees.push_back(
        samples::pptx_text_shape(2, "Quarterly review", 838200, 365125, 10515600, 1325563, "title") +
        samples::pptx_text_shape(3, "Revenue grew in every region\nTwo new products\n\nNext steps: hiring", 838200,
                                 1825625, 10515600, 4351338, "body", 2400));
    samples::write_pptx(folder / "shot.pptx", slides);
    // These indexes rely on the order of fixtures().
    fixtures()[0].write(folder / "shot.pdf");
    fixtures()[1].write(folder / "shot.jpg");
    fixtures()[2].write(folder / "shot.docx");
    fixtures()[3].write(folder / "shot.zip");

    PreviewService service;
    PreviewPanel panel(nullptr, font_family(), {}, true);
    panel.resize(560, 820);
    panel.show();
    for (const char* name : {"shot.pdf", "shot.jpg", "shot.docx", "shot.xlsx", "shot.pptx", "shot.zip"}) {
        const fs::path file = folder / name;
        const PreviewResult result = service.preview_sync(file, 1);
        // The extension without its dot, so shot.pdf gives render-pdf.png and panel-pdf.png.
        const std::string stem = fs::path(name).extension().string().substr(1);
        // A preview without an image gets no render file, only the panel picture.
        if (!result.image.isNull()) result.image.save(qstr(out / ("render-" + stem + ".png")));
        const FileItem item = FileItem::from_entry({file, name, static_cast<std::int64_t>(fs::file_size(file))});
        panel.show_result(item, result);
        // Gives the panel's delayed drawing time to finish before the grab.
        spin(80);
        panel.grab().save(qstr(out / ("panel-" + stem + ".png")));
        if (stem == "pdf") {
            // Zoomed twice, then dragged towards the top-left corner of the page.
            for (int i = 0; i < 2; ++i) panel.findChild<QPushButton*>(QStringLiteral("zoomIn"))->click();
            QWidget* canvas = panel.findChild<QWidget*>(QStringLiteral("canvas"));
            const QPointF from(100, 100), to(400, 400);
            QMouseEvent press(QEvent::MouseButtonPress, from, canvas->mapToGlobal(from), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            // Qt wants the button that changed and the buttons held as separate values: a move
            // changes none but holds the left one, and the release changes the left one and holds
            // none.
            QMouseEvent move(QEvent::MouseMove, to, canvas->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, to, canvas->mapToGlobal(to), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            spin(80);
            // sendEvent returns once the event is handled, so the three arrive strictly in this
            // order.
            for (QMouseEvent* event : {&press, &move, &release}) QApplication::sendEvent(canvas, event);
            spin(80);
            panel.grab().save(qstr(out / "panel-pdf-zoomed-panned.png"));
        }
    }
    std::printf("\npictures saved in %s\n", out.c_str());
}

}  // namespace

// A 200-inch PDF page (drawn at the 40-megapixel bound) zoomed to the
// most and panned to its corners: the process's peak memory.
void measure_zoom(const fs::path& folder)
{
    const fs::path poster = folder / "poster.pdf";
    // PDF units are 1/72 inch, so 14400 makes 200 inches a side.
    samples::write_pdf(poster, {"A poster of two hundred inches"}, 14400, 14400);
    PreviewService service;
    PreviewPanel panel(nullptr, font_family(), {}, true);
    panel.resize(900, 900);
    panel.show();
    spin(100);
    const FileItem item = FileItem::from_entry(FileEntry{poster, "poster.pdf", static_cast<std::int64_t>(fs::file_size(poster))});
    request_preview(panel, service, item, 0, DEFAULT_ZOOM);
    // Polls for up to 200 x 50 ms, about 10 seconds, and stops as soon as an image is there. The
    // check below tells a timeout from success.
    for (int i = 0; i < 200 && !(panel.result() && !panel.result()->image.isNull()); ++i) spin(50);
    if (!panel.result() || panel.result()->image.isNull()) {
        std::printf("zoom: the poster was not previewed\n");
        return;
    }
    // Taken before zooming, so the size printed at the end is that of the first picture, whatever
    // the panel holds later.
    const QImage page = panel.result()->image;
    auto* zoom_in = panel.findChild<QPushButton*>("zoomIn");
    QWidget* canvas = panel.findChild<QWidget*>("canvas");
    // The zoom actually reached is read from the panel for the report, not worked out from the
    // number of clicks.
    for (int i = 0; i < 20; ++i) {
        zoom_in->click();
        spin(30);
    }
    // To each corner, in steps a person's drag would take.
    const QPoint middle = canvas->rect().center();
    // The page follows the pointer, so dragging up and left shows the bottom right corner. The
    // next steps lead to the bottom left, the top left and the top right.
    for (const QPoint step : {QPoint(-400, -400), QPoint(400, 0), QPoint(0, 400), QPoint(-400, 0)}) {
        for (int i = 0; i < 60; ++i) {
            // Each drag begins again at the middle of the canvas, so 60 of them move the page by
            // up to 24000 pixels in one direction.
            QMouseEvent press(QEvent::MouseButtonPress, middle, canvas->mapToGlobal(middle), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &press);
            QMouseEvent move(QEvent::MouseMove, middle + step, canvas->mapToGlobal(middle + step), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, middle + step, canvas->mapToGlobal(middle + step),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &release);
            spin(5);
        }
    }
    spin(300);
    rusage usage{};
    // The peak covers the whole life of the process, which is why main runs this job without the
    // other measurements. Linux gives ru_maxrss in kilobytes, hence the division by 1024.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("zoom: a %d x %d page (%.1f megapixels) at %.1fx, panned to its corners: peak memory %ld MB\n",
                page.width(), page.height(), page.width() * double(page.height()) / 1e6, panel.image_zoom(),
                usage.ru_maxrss / 1024);
}

// One preview of a file of the user's: what it costs in time and memory.
void measure_file(const fs::path& path)
{
    PreviewService service(1, 0);
    QElapsedTimer timer;
    // Started after the service is built, so only the preview call is timed.
    timer.start();
    const PreviewResult result = service.preview_sync(path, 1);
    const qint64 elapsed = timer.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("file: %s previewed as %s in %lld ms; peak memory %ld MB\n", path.c_str(),
                std::string(preview_kind_name(result.kind)).c_str(), static_cast<long long>(elapsed),
                usage.ru_maxrss / 1024);
}

// Returns 2 for a command line it does not understand. --file takes precedence over --zoom, and
// either one replaces the standard run.
int main(int argc, char** argv)
{
    int runs = 7;
    fs::path shots;
    fs::path one_file;
    bool zoom_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so "--runs abc" ends up as 1 run, like zero
            // or a negative count.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shots = argv[++i];
        } else if (std::strcmp(argv[i], "--zoom") == 0) {
            zoom_only = true;
        } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            one_file = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--shots DIR] | --zoom | --file PATH\n", argv[0]);
            return 2;
        }
    }
    // Has to come before QApplication, which picks its platform when constructed. A value already
    // set is kept, so the run can also use a real display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    apply_theme(nullptr);

    if (!one_file.empty()) {
        // Handled before the temporary folder is made, so this path has nothing to remove.
        measure_file(one_file);
        return 0;
    }
    const fs::path folder = make_private_temp_dir("tarnfold_timing_");
    if (zoom_only) {
        measure_zoom(folder);
        remove_tree_quietly(folder);
        return 0;
    }
    measure_kinds(folder, runs);
    measure_ui_gap(folder);
    if (!shots.empty()) {
        // Must come before the copying below, which takes the files this call writes.
        save_shots(folder, shots);
        // The sample files too, to open them in the application itself.
        fs::create_directories(shots / "files");
        for (const char* name : {"shot.pdf", "shot.jpg", "shot.docx", "shot.xlsx", "shot.pptx", "shot.zip"}) {
            // Without overwrite_existing a second run into the same folder would throw on the
            // first file already there.
            fs::copy_file(folder / name, shots / "files" / name, fs::copy_options::overwrite_existing);
        }
    }
    remove_tree_quietly(folder);
    return 0;
}

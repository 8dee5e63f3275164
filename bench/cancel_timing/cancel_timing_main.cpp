// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-cancel-timing: starts Generate of one large file that is sent
// uncompressed, stops it a few seconds into the encoding (Escape in the
// progress dialog, or closing the window) and prints how long the dialog
// stayed up, when the home screen took input again, the longest time the
// window did not answer, how long a new Generate of a small file took
// meanwhile and when the files made were gone.
//
//   build/bench/pollenwick-cancel-timing [MIB] [SECONDS]...   (default 2048 2 20)
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tarnfold/ui/file_table.h"
#include "tarnfold/ui/main_window.h"
#include "tarnfold/ui/message_boxes.h"
#include "tarnfold/ui/tarnfold_app.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnfold;

constexpr double LIMIT_MS = 600'000;

double ms(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Our folders in the temporary directory, and the shard files in them.
struct Made {
    int folders = 0;
    long long shard_files = 0;
};

Made made(const fs::path& temp)
{
    Made found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tarnfold", 0) != 0) continue;
        ++found.folders;
        if (name.rfind("tarnfold_shards_", 0) != 0) continue;
        for (const auto& shard : fs::directory_iterator(entry.path(), ec)) {
            (void)shard;
            ++found.shard_files;
        }
    }
    return found;
}

bool encoding(const fs::path& temp)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        if (entry.path().filename().string().rfind("tarnfold_shards_", 0) == 0) return true;
    }
    return false;
}

// Runs the event loop until `done` holds or `limit` ms have passed on
// `clock`, keeping the longest single turn; the time on `clock` then, or -1.
double run_until(const QElapsedTimer& clock, const std::function<bool()>& done, double& longest_turn,
                 double limit = LIMIT_MS)
{
    const double start = ms(clock);
    while (!done() && ms(clock) - start < limit) {
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        longest_turn = std::max(longest_turn, ms(turn));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done() ? ms(clock) : -1;
}

struct Stop {
    const char* name;
    std::function<void(TarnfoldApp&, QDialog&)> act;
};

void measure(const testing::Sandbox& sandbox, const fs::path& big, const fs::path& small, double seconds,
             const Stop& stop)
{
    auto root = std::make_unique<TarnfoldApp>();
    root->show();
    QApplication::processEvents();
    MainWindow& home = *root->main_view();
    home.load_folder(sandbox.files());
    auto* table = root->findChild<FileTable*>(QStringLiteral("fileTableBox"));
    table->tick({big});
    root->findChild<QPushButton*>(QStringLiteral("generateButton"))->click();
    const auto dialog = [&] { return root->findChild<QDialog*>(QStringLiteral("progressDialog")); };
    QElapsedTimer setup;
    setup.start();
    double unused = 0;
    if (run_until(setup, [&] { return encoding(sandbox.temp()); }, unused) < 0 || !dialog()) {
        std::printf("%s: the encoding never started\n", stop.name);
        return;
    }
    run_until(setup, [] { return false; }, unused, seconds * 1000);
    const Made before = made(sandbox.temp());

    // Every time below is since the stop.
    QElapsedTimer clock;
    clock.start();
    stop.act(*root, *dialog());
    double longest_turn = 0;
    const double closed = run_until(clock, [&] { return dialog() == nullptr; }, longest_turn);
    std::printf("%s %.0f s into the encoding (%lld shard files made):\n", stop.name, seconds, before.shard_files);
    std::printf("  dialog closed after            %8.0f ms\n", closed);
    if (std::string(stop.name) == "close") {
        const double gone = run_until(clock, [&] { return !root->isVisible(); }, longest_turn);
        std::printf("  window gone after              %8.0f ms\n", gone);
        std::printf("  longest time without answer    %8.0f ms\n", longest_turn);
        root.reset();  // what the process waits for before it ends
        std::printf("  process could end after        %8.0f ms\n", ms(clock));
        std::printf("  folders left                   %8d\n", made(sandbox.temp()).folders);
        return;
    }
    const auto answers = [&] {
        return dialog() == nullptr && QApplication::activeModalWidget() == nullptr && home.isEnabled();
    };
    std::printf("  home screen takes input after  %8.0f ms\n", run_until(clock, answers, longest_turn));
    std::printf("  longest time without answer    %8.0f ms\n", longest_turn);

    // A new, small Generate at once, while the first one's files may still go.
    table->clear_checks();
    table->tick({small});
    const double asked = ms(clock);
    root->findChild<QPushButton*>(QStringLiteral("generateButton"))->click();
    const double shown = run_until(clock, [&] { return root->transfer_view() != nullptr; }, unused, 60'000);
    std::printf("  a new Generate of a small file %8.0f ms (from %.0f to %.0f)\n", shown < 0 ? -1 : shown - asked,
                asked, shown);

    root->remover.wait();
    const bool kept = root->transfer() && fs::exists(root->transfer()->shard_dir);
    std::printf("  files removed after            %8.0f ms\n", ms(clock));
    std::printf("  folders left                   %8d (the new transfer's shards kept: %s)\n",
                made(sandbox.temp()).folders, kept ? "yes" : "no");
    root.reset();
}

}  // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 2048;
    std::vector<double> delays;
    for (int i = 2; i < argc; ++i) delays.push_back(std::atof(argv[i]));
    if (delays.empty()) delays = {2, 20};
    if (mib <= 0 || std::any_of(delays.begin(), delays.end(), [](double s) { return s < 0; })) {
        std::fprintf(stderr, "usage: pollenwick-cancel-timing [MIB] [SECONDS]...\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::TempDir home_dir;
    ::setenv("HOME", home_dir.path().c_str(), 1);
    const testing::Sandbox sandbox;
    // A ZIP is sent as it is, so the whole run is hashing and encoding.
    const fs::path big = sandbox.file("big.zip", "");
    fs::resize_file(big, static_cast<std::uintmax_t>(mib) * 1024 * 1024);
    const fs::path small = sandbox.file("small.txt", "a few bytes");

    QApplication app(argc, argv);
    MessageBoxes::set_test_handler([](MessageBoxes::Kind kind, const QString& title, const QString& body) {
        if (kind != MessageBoxes::Kind::Question) {
            std::printf("box: %s: %s\n", title.toUtf8().constData(), body.toUtf8().constData());
        }
        return true;
    });
    std::printf("file: %lld MiB, not compressed\n", mib);
    const Stop stops[] = {
        {"Escape",
         [](TarnfoldApp&, QDialog& dialog) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&dialog, &press);
         }},
        {"close", [](TarnfoldApp& root, QDialog&) { root.close(); }},
    };
    for (const Stop& stop : stops) {
        for (const double seconds : delays) measure(sandbox, big, small, seconds, stop);
    }
    return 0;
}

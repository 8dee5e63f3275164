// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-pacing: plays one cycle of a transfer full screen, as a user
// would after pressing Start, and prints how long each position stayed on
// screen against its delay, and how long the UI thread worked per position;
// before that, how soon and how long each number of the countdown showed
// and how long the UI thread worked per countdown picture.
//
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/pollenwick-pacing [MiB] [codes] [fps] [Hz]
//
// The screen is taken to refresh Hz times a second (default 60, 0: not
// known), and each position's time on screen is also counted in refreshes
// of a simulated clock of that rate: a paint shows from the next refresh.
//   ... pollenwick-pacing leave [MiB]   how soon Cancel shows the home screen again
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tarnfold/playback/one_shot_timer.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/ui/main_window.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/ui/transfer/transfer_window.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/temp_dirs.h"

namespace {

using namespace tarnfold;

QElapsedTimer g_clock;
const TransferWindow* g_screen = nullptr;
std::vector<double> g_countdown_work;

double now_ms()
{
    return static_cast<double>(g_clock.nsecsElapsed()) / 1e6;
}

// A Qt timer whose callbacks are timed: their length is the UI thread's
// work for whatever the callback does (showing a position, for advances).
class TimedTimer : public OneShotTimer {
public:
    explicit TimedTimer(std::vector<double>* work) : work_(work)
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            auto callback = std::move(callback_);
            callback_ = nullptr;
            const double begin = now_ms();
            if (callback) callback();
            // The work of showing positions, and of the countdown apart.
            if (!g_screen) return;
            if (g_screen->state() == PlaybackState::Playing) work_->push_back(now_ms() - begin);
            if (g_screen->state() == PlaybackState::CountingDown) g_countdown_work.push_back(now_ms() - begin);
        });
    }
    void start(int ms, std::function<void()> callback) override
    {
        callback_ = std::move(callback);
        timer_.start(std::max(0, ms));
    }
    void stop() override
    {
        timer_.stop();
        callback_ = nullptr;
    }
    bool pending() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> callback_;
    std::vector<double>* work_;
};

// Paint events of the QR area, with the position shown, and of the area or
// the countdown's number, with the number shown.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(const TransferWindow& screen) : screen_(screen) {}
    std::vector<std::pair<double, long>> paints;
    std::vector<std::pair<double, int>> numbers;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        if (screen_.state() == PlaybackState::Playing) {
            const long index = screen_.index();
            if (paints.empty() || paints.back().second != index) paints.emplace_back(now_ms(), index);
        } else if (const auto number = screen_.countdown()) {
            if (numbers.empty() || numbers.back().second != *number) numbers.emplace_back(now_ms(), *number);
        }
        return false;
    }

private:
    const TransferWindow& screen_;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::min<double>(values.size() - 1, p * (values.size() - 1) + 0.5));
    return values[at];
}

}  // namespace

// Random bytes: the automatic ZIP cannot shrink them, so the transfer has
// the size asked for.
void write_random(const std::filesystem::path& file, double mib)
{
    std::mt19937 rng(1);
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    for (std::int64_t left = static_cast<std::int64_t>(mib * 1048576); left > 0;) {
        for (char& c : chunk) c = static_cast<char>(rng());
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
        out.write(chunk.data(), n);
        left -= n;
    }
}

// The app on screen with the transfer screen of `mib` MiB of random bytes.
void show_random_transfer(TarnfoldApp& app, const TempFolder& folder, double mib)
{
    const auto file = folder.path() / "payload.bin";
    write_random(file, mib);
    app.show();
    PreparedPayload payload{file, "payload.bin", false};
    app.show_transfer(app.transfer_service.create(payload), payload);
}

// Cancel on the idle transfer screen of a large transfer: the time until the
// home screen is back on screen, and until the shard folder is gone.
int measure_leaving(QApplication& application, double mib)
{
    TempFolder folder("tarnfold_pacing_");
    TarnfoldApp app;
    show_random_transfer(app, folder, mib);
    const auto shards = app.transfer()->shard_dir;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(shards)) ++count;
    for (int i = 0; i < 50; ++i) application.processEvents();

    const double begin = now_ms();
    app.transfer_view()->findChild<QPushButton*>("cancelButton")->click();
    app.main_view()->repaint();  // on screen
    const double shown = now_ms() - begin;
    app.remover.wait();
    const double removed = now_ms() - begin;
    std::printf("leaving a %.0f MiB transfer (%zu shard files): home screen shown after %.1f ms, shards deleted "
                "after %.0f ms\n", mib, count, shown, removed);
    return std::filesystem::exists(shards) ? 1 : 0;
}

int main(int argc, char** argv)
{
    install_log_handler();
    QApplication application(argc, argv);
    g_clock.start();
    if (argc > 1 && std::string(argv[1]) == "leave") return measure_leaving(application, argc > 2 ? std::atof(argv[2]) : 50);
    const double mib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int codes = argc > 2 ? std::atoi(argv[2]) : 4;
    const int fps = argc > 3 ? std::atoi(argv[3]) : 24;
    const double hz = argc > 4 ? std::atof(argv[4]) : 60.0;
    TransferWindow::set_refresh_rate_for_tests(hz);

    std::vector<double> work;
    OneShotTimer::set_factory_for_tests([&work](QObject*) { return std::make_unique<TimedTimer>(&work); });

    TempFolder folder("tarnfold_pacing_");
    TarnfoldApp app;
    show_random_transfer(app, folder, mib);
    TransferWindow& screen = *app.transfer_view();
    g_screen = &screen;
    auto* count = screen.findChild<QComboBox*>("qrCountCombo");
    count->setCurrentIndex(codes == 1 ? 0 : codes == 2 ? 1 : 2);
    Q_EMIT count->activated(count->currentIndex());
    auto* speed = screen.findChild<QComboBox*>("speedCombo");
    for (int i = 0; i < speed->count(); ++i) {
        if (speed->itemText(i).startsWith(QString::number(fps) + QLatin1Char(' '))) {
            speed->setCurrentIndex(i);
            Q_EMIT speed->activated(i);
        }
    }
    PaintWatch watch(screen);
    screen.findChild<QWidget*>("qrArea")->installEventFilter(&watch);
    screen.findChild<QWidget*>("countdownLabel")->installEventFilter(&watch);

    const PlaybackSequence* sequence = nullptr;
    QSize area;
    std::set<std::pair<int, int>> areas;  // QR area sizes seen while playing
    double clicked = 0;
    QTimer::singleShot(1500, &app, [&] {
        clicked = now_ms();
        screen.findChild<QPushButton*>("startButton")->click();
    });
    // One whole cycle and the START of the next, then stop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        sequence = &screen.sequence();
        area = screen.findChild<QWidget*>("qrArea")->size();
        if (screen.state() == PlaybackState::Playing) areas.emplace(area.width(), area.height());
        if (static_cast<long>(watch.paints.size()) > sequence->length() + 1) application.exit(0);  // quit() would ask the window to close, which asks the user
    });
    poll.start(50);
    work.clear();
    application.exec();

    // Intervals between paints against the delay of the position shown.
    std::vector<double> errors, grid_errors;
    for (std::size_t i = 0; i + 1 < watch.paints.size(); ++i) {
        const long index = watch.paints[i].second;
        const double shown = watch.paints[i + 1].first - watch.paints[i].first;
        const int delay = playback_frame_delay_ms(sequence->kind_at(index), sequence->is_burst_at(index), fps, hz);
        const double error = shown / delay - 1.0;
        errors.push_back(error);
        if (sequence->kind_at(index) == PositionKind::Grid && !sequence->is_burst_at(index)) grid_errors.push_back(error);
    }
    // Refreshes of the simulated clock, its phase half a refresh from the
    // first code's paint: what a steady display shows of the same paints.
    std::map<int, int> grid_refreshes;
    std::vector<double> grid_shown;
    if (hz > 0 && !watch.paints.empty()) {
        const double period = 1000.0 / hz;
        const double origin = watch.paints.front().first - period / 2;
        const auto refresh = [&](double at) { return static_cast<long>(std::ceil((at - origin) / period)); };
        for (std::size_t i = 0; i + 1 < watch.paints.size(); ++i) {
            const long index = watch.paints[i].second;
            if (sequence->kind_at(index) != PositionKind::Grid || sequence->is_burst_at(index)) continue;
            ++grid_refreshes[static_cast<int>(refresh(watch.paints[i + 1].first) - refresh(watch.paints[i].first))];
            grid_shown.push_back(watch.paints[i + 1].first - watch.paints[i].first);
        }
    }
    std::vector<double> absolute;
    for (double e : errors) absolute.push_back(std::abs(e));
    std::vector<double> grid_absolute;
    for (double e : grid_errors) grid_absolute.push_back(std::abs(e));
    std::printf("pacing: %.2f MiB, %d codes per frame, %d fps, %zu positions, area %dx%d (%zu size%s while playing)\n",
                mib, codes, fps, watch.paints.size(), area.width(), area.height(), areas.size(),
                areas.size() == 1 ? "" : "s");
    std::printf("  shown/delay - 1, all positions: median %+.1f %%, 95th percentile of |error| %.1f %%, max %.1f %%\n",
                100 * percentile(errors, 0.5), 100 * percentile(absolute, 0.95), 100 * percentile(absolute, 1.0));
    std::printf("  grid positions (%d ms at %.2f Hz): median %+.1f %%, 95th percentile of |error| %.1f %%\n",
                playback_frame_delay_ms(PositionKind::Grid, false, fps, hz), hz, 100 * percentile(grid_errors, 0.5),
                100 * percentile(grid_absolute, 0.95));
    if (!grid_shown.empty()) {
        std::printf("  grid positions on screen: median %.1f ms, 5th to 95th percentile %.1f to %.1f ms; refreshes held:",
                    percentile(grid_shown, 0.5), percentile(grid_shown, 0.05), percentile(grid_shown, 0.95));
        for (const auto& [refreshes, positions] : grid_refreshes) std::printf(" %d: %d", refreshes, positions);
        std::printf("\n");
    }
    std::printf("  UI thread work per position shown: median %.2f ms, 95th percentile %.2f ms, max %.2f ms\n",
                percentile(work, 0.5), percentile(work, 0.95), percentile(work, 1.0));
    std::printf("  countdown: first number (%d) on screen %.0f ms after Start; shown for",
                watch.numbers.empty() ? -1 : watch.numbers.front().second,
                watch.numbers.empty() ? -1.0 : watch.numbers.front().first - clicked);
    for (std::size_t i = 0; i + 1 < watch.numbers.size(); ++i) {
        std::printf(" %d: %.0f ms%s", watch.numbers[i].second, watch.numbers[i + 1].first - watch.numbers[i].first,
                    i + 2 < watch.numbers.size() ? "," : "");
    }
    if (!watch.paints.empty() && !watch.numbers.empty()) {
        std::printf("; codes from %.0f ms after Start", watch.paints.front().first - clicked);
    }
    std::printf("\n  UI thread work per countdown callback: median %.2f ms, 95th percentile %.2f ms, max %.2f ms\n",
                percentile(g_countdown_work, 0.5), percentile(g_countdown_work, 0.95),
                percentile(g_countdown_work, 1.0));
    OneShotTimer::set_factory_for_tests({});
    return 0;
}

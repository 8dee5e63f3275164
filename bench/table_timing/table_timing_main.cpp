// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-table-timing: lists a folder of many files on the home screen
// and prints how long the listing took until the window was drawn again,
// then how long each heading click (both directions of every column) and
// "Select all" after them took.
//
//   build/bench/pollenwick-table-timing [FILES]   (default 100000)
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "tarnfold/ui/main_window.h"
#include "tarnfold/ui/tarnfold_app.h"
#include "tarnfold/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnfold;

// Names, kinds, sizes and dates that differ from one file to the next, so
// that every column has something to sort.
void fill_folder(const fs::path& folder, int count)
{
    const char* extensions[] = {".pdf", ".txt", ".docx", ".xlsx", ".png", ".zip", ".pptx", ".bin"};
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < count; ++i) {
        const unsigned mixed = static_cast<unsigned>(i) * 2654435761u;
        const fs::path file = folder / ("file " + std::to_string(mixed % 1000003) + extensions[mixed % 8]);
        std::ofstream{file};
        fs::resize_file(file, mixed % 5'000'000);
        fs::last_write_time(file, now - std::chrono::seconds(mixed % 100'000'000));
    }
}

// Runs `work`, then lets the window lay itself out and paint, and returns
// the milliseconds of both.
template <typename Work>
double timed(QWidget& window, Work work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    window.repaint();
    QApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: pollenwick-table-timing [FILES]\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The language choice and the temporary folders stay in a private place.
    testing::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    testing::TempDir files;
    std::fprintf(stderr, "writing %d files...\n", count);
    fill_folder(files.path(), count);

    QApplication app(argc, argv);
    TarnfoldApp root;
    root.show();
    QApplication::processEvents();

    std::printf("files: %d\n", count);
    const double listing = timed(root, [&] { root.main_view()->load_folder(files.path()); });
    std::printf("listing (folder read, rows built, window drawn): %.0f ms\n", listing);

    auto* tree = root.findChild<QTreeWidget*>(QStringLiteral("fileTree"));
    QHeaderView* header = tree->header();
    // A focused row, as when the user previews something before sorting.
    tree->setCurrentItem(tree->topLevelItem(count / 2));
    const char* names[] = {"name", "type", "size", "date"};
    // The name column is sorted first: its first click reverses it.
    for (int column : {0, 1, 2, 3}) {
        for (int click = 0; click < 2; ++click) {
            const double ms = timed(root, [&] { Q_EMIT header->sectionClicked(column); });
            std::printf("sort by %s (%s): %.0f ms\n", names[column], tree->headerItem()->text(column).endsWith(QStringLiteral("▼")) ? "descending" : "ascending", ms);
        }
    }
    auto* select_all = root.findChild<QPushButton*>(QStringLiteral("selectAllButton"));
    std::printf("select all after sorting: %.0f ms\n", timed(root, [&] { select_all->click(); }));
    // Type labels get cut, and their rows a tooltip, in a narrow column.
    std::printf("type column narrowed after sorting: %.0f ms\n",
                timed(root, [&] { header->resizeSection(1, 60); }));
    return 0;
}

// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-export: builds a transfer like the home screen does and writes
// one whole playback cycle as numbered PNG pictures or as a lossless video.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include "cli.h"
#include "export_options.h"
#include "frame_sinks.h"
#include "manifest.h"
#include "progress_bar.h"
#include "tarnfold/payload/compression_service.h"
#include "tarnfold/payload/file_service.h"
#include "tarnfold/payload/generate_pipeline.h"
#include "tarnfold/playback/frame_composer.h"
#include "tarnfold/playback/qr_service.h"
#include "tarnfold/transfer/playback_sequence.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_export {
namespace {

namespace fs = std::filesystem;
using namespace tarnfold;

struct Interrupted {
    int signal = 0;
};

void check_interrupt()
{
    if (const int signal = pollenwick_tools::caught_signal(); signal != 0) throw Interrupted{signal};
}

// Bad input found once the command line was fine: status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* TOOL = "pollenwick-export";

void print_error(const std::string& message)
{
    pollenwick_tools::print_error(TOOL, message);
}

// A private folder for every temporary file of this run. The services make
// their folders in the system temporary directory, so pointing that here lets
// one removal catch whatever they leave, even after a failure halfway.
class Workspace {
public:
    Workspace() : root_(make_private_temp_dir("tarnfold_export_"))
    {
        const QByteArray native = QByteArray::fromStdString(root_.string());
#ifdef _WIN32
        qputenv("TMP", native);
        qputenv("TEMP", native);
#else
        qputenv("TMPDIR", native);
#endif
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { remove_tree_quietly(root_); }

private:
    fs::path root_;
};

// The transfer of one run and its payload, cleaned up the way the
// application root does when a transfer screen is left.
struct Build {
    const FileService& files;
    std::optional<GeneratedTransfer> built;

    ~Build()
    {
        if (!built) return;
        TransferService::cleanup_shards(&built->transfer);
        files.cleanup(built->prepared);
    }
};

// Below this a camera cannot tell a code's modules apart.
constexpr int MIN_MODULE_PIXELS = 2;

// Whether every code is drawn whole inside the area with at least
// MIN_MODULE_PIXELS per module, `modules` being the widest code's side.
bool codes_fit(QSize area, int codes, int modules)
{
    const QRect inside(QPoint(0, 0), area);
    const GridGeometry grid = grid_geometry(area, codes);
    const QRect solo = solo_rect(area);
    return inside.contains(grid.host) && inside.contains(solo) &&
           grid.cell >= MIN_MODULE_PIXELS * modules && solo.width() >= MIN_MODULE_PIXELS * modules;
}

// Refuses an area whose codes no camera could read, naming the smallest
// area of the same shape that works.
void check_code_size(const ExportOptions& options)
{
    // A SHARD packet is the largest code of any transfer: START holds two
    // file names, and no file system allows names long enough to outgrow it.
    const int modules =
        QrService().generate(Bytes(HEADER_SIZE + SHARD_SIZE, 0)).width() / QrService::MODULE_PIXELS;
    const QSize area(options.width, options.height);
    if (codes_fit(area, options.codes, modules)) {
        // Readable in theory, but most phones fail: said, not refused.
        if (pixels_per_module(area, options.codes, modules) < TOO_SMALL_MODULE_PIXELS) {
            print_error("warning: --size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                        " with " + std::to_string(options.codes) + (options.codes == 1 ? " code" : " codes") +
                        " per frame gives fewer than 3 pixels per module; most phones cannot read that");
        }
        return;
    }

    std::string message = "--size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                          " is too small for " + std::to_string(options.codes) +
                          (options.codes == 1 ? " code" : " codes") + " per frame (fewer than " +
                          std::to_string(MIN_MODULE_PIXELS) + " pixels per module)";
    for (int width = options.width + 1; width <= MAX_SIDE; ++width) {
        const auto height = static_cast<int>(
            std::lround(static_cast<double>(width) * options.height / options.width));
        if (height > MAX_SIDE) break;
        if (height >= 1 && codes_fit(QSize(width, height), options.codes, modules)) {
            throw InputError(message + "; the smallest size of this shape that works is " +
                             std::to_string(width) + "x" + std::to_string(height));
        }
    }
    throw InputError(message + "; no size of this shape up to " + std::to_string(MAX_SIDE) + " works");
}

// Everything that can be refused without writing a byte.
void check_before_writing(const ExportOptions& options)
{
    check_code_size(options);
    for (const fs::path& file : options.files) {
        try {
            validate_readable_file(file);
        } catch (const FileAccessError& error) {
            throw InputError(pollenwick_tools::with_detail("cannot read an input file", error.what()));
        }
    }
    std::error_code ec;
    if (options.out_dir) {
        const fs::path& dir = *options.out_dir;
        const fs::file_status status = fs::status(dir, ec);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) {
                throw InputError("--out exists and is not a folder: " + path_to_utf8(dir));
            }
            if (!fs::is_empty(dir, ec) || ec) {
                throw InputError("--out folder is not empty: " + path_to_utf8(dir));
            }
        }
    }
    if (options.video && fs::exists(fs::symlink_status(*options.video, ec))) {
        throw InputError("--video file already exists: " + path_to_utf8(*options.video));
    }
}

int run(const ExportOptions& options)
{
    check_before_writing(options);

    Workspace workspace;
    const FileService files;
    const CompressionService compression;
    const TransferService transfers;
    const QrService qr;

    // The home screen's Generate. A signal is noticed at its next progress
    // step (the pipeline then removes what it made) or as soon as it returns.
    Build build{files, {}};
    try {
        build.built = GeneratePipeline(files, compression, transfers)
                          .run(options.files, [](int, const std::string&) { check_interrupt(); });
        check_interrupt();
    } catch (const FileAccessError& error) {
        throw InputError(pollenwick_tools::with_detail("cannot read an input file", error.what()));
    } catch (const TransferError& error) {
        throw InputError(pollenwick_tools::with_detail("cannot build the transfer", error.what()));
    }
    const Transfer& transfer = build.built->transfer;

    const PlaybackSequence sequence(transfers.scheduler_for(transfer, options.codes));
    FrameComposer composer(sequence, transfer, transfers, qr);
    try {
        composer.prepare_control_images();
    } catch (const QrGenerationError& error) {
        // Only file names too long for a START code get here.
        throw InputError(pollenwick_tools::with_detail("cannot make the start code", error.what()));
    }

    OutputSpace space;
    std::optional<PngFolderSink> pictures;
    std::unique_ptr<VideoSink> video;
    if (options.out_dir) {
        pictures.emplace(*options.out_dir, space);
    } else {
        video = std::make_unique<VideoSink>(*options.video, options.width, options.height,
                                            options.video_fps, space);
    }

    const QSize area(options.width, options.height);
    ProgressBar bar(sequence.length(), !options.quiet);
    bar.update(0);
    for (int index = 0; index < sequence.length(); ++index) {
        const QImage picture = composer.compose_position(index, area);
        check_interrupt();
        if (pictures) {
            pictures->write(index, picture);
        } else {
            const int delay = playback_frame_delay_ms(sequence.kind_at(index), sequence.is_burst_at(index),
                                                      options.fps);
            video->write(picture, VideoSink::held_frames(delay, options.video_fps));
        }
        bar.update(index + 1);
        check_interrupt();
    }
    bar.finish();

    if (pictures) {
        pictures->write_manifest(
            build_manifest(transfer, sequence, options.fps, options.width, options.height).dump(2));
    } else {
        video->close();
    }
    check_interrupt();
    space.commit();
    return 0;
}

}  // namespace
}  // namespace pollenwick_export

int main(int argc, char** argv)
{
    using namespace pollenwick_export;

    ExportOptions options;
    if (auto status = pollenwick_tools::read_command_line(TOOL, argc, argv, parse_options, usage_text, options)) {
        return *status;
    }

    pollenwick_tools::start_tool(options.quiet);

    try {
        return run(options);
    } catch (const Interrupted& interrupted) {
        print_error("interrupted; output and temporary files removed");
        return 128 + interrupted.signal;
    } catch (const InputError& error) {
        print_error(error.what());
        return 2;
    } catch (const std::exception& error) {
        print_error(pollenwick_tools::with_detail("the export failed", error.what()));
        return 1;
    }
}

// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-receive: reads the codes of a transfer from a camera, a video or
// pictures, rebuilds the file and writes it once every check has passed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "cli.h"
#include "decode_pool.h"
#include "frame_source.h"
#include "output_file.h"
#include "progress_line.h"
#include "receive_options.h"
#include "summary.h"
#include "tarnfold/transfer/receiver.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_receive {
namespace {

namespace fs = std::filesystem;
using tarnfold::path_to_utf8;

enum Status { WRITTEN = 0, INCOMPLETE = 1, BAD_INPUT = 2, INCONSISTENT = 3, WRITE_FAILED = 4 };

constexpr const char* TOOL = "pollenwick-receive";
// The hidden work folder of a run inside --out.
constexpr const char* WORK_PREFIX = ".tarnfold_receive_";

void print_error(const std::string& message)
{
    pollenwick_tools::print_error(TOOL, message);
}

// SIGINT, SIGTERM or SIGHUP arrived: every phase asks this between steps.
bool interrupted()
{
    return pollenwick_tools::caught_signal() != 0;
}

// A private folder inside the output folder for the spool and the file
// being rebuilt, so the finished file is renamed into place, never copied.
class Workspace {
public:
    explicit Workspace(const fs::path& out_dir)
    {
        try {
            root_ = tarnfold::make_private_dir(out_dir, WORK_PREFIX);
        } catch (const fs::filesystem_error& error) {
            throw InputError("cannot write in the --out folder " + path_to_utf8(out_dir) + ": " +
                             error.code().message());
        }
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { tarnfold::remove_tree_quietly(root_); }

    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

void check_out_dir(const ReceiveOptions& options)
{
    std::error_code ec;
    if (!fs::is_directory(options.out_dir, ec)) {
        throw InputError("the --out folder does not exist: " + path_to_utf8(options.out_dir));
    }
}

std::unique_ptr<FrameSource> open_source(const ReceiveOptions& options)
{
    if (options.camera) return open_camera(*options.camera, interrupted);
    if (options.video) return open_video(*options.video, interrupted);
    return open_pictures(list_pictures(options.pictures, interrupted));
}

class Run {
public:
    Run(const ReceiveOptions& options, tarnfold::Receiver& receiver, RunReport& report)
        : options_(options), receiver_(receiver), report_(report),
          line_(!options.quiet && !options.json && ::isatty(STDERR_FILENO) == 1)
    {
    }

    // Reads the input until it ends, the transfer fails, a camera has the
    // whole file, or a signal arrives.
    void read(FrameSource& source)
    {
        const auto started = std::chrono::steady_clock::now();
        const int threads = options_.threads > 0 ? options_.threads
                                                 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        auto pool = std::make_unique<DecodePool>(threads, tarnfold::QR_PER_FRAME, interrupted);
        Frame frame;
        while (!stop(source) && source.next(frame)) {
            if (!pool->submit(std::move(frame), !source.live()) && !stop(source)) ++report_.dropped;
            while (auto decoded = pool->next(false)) take(*decoded);
            line_.update(receiver_, report_.codes);
        }
        while (!stop(source)) {
            const auto decoded = pool->next(true);
            if (!decoded) break;
            take(*decoded);
            line_.update(receiver_, report_.codes);
        }
        if (interrupted()) {
            // Not waiting for a picture zxing may take minutes over: the
            // process ends once this run has cleaned up (see main).
            pool->abandon();
            static_cast<void>(pool.release());
        }
        line_.finish();
        report_.repeats = source.repeats();
        report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

private:
    bool stop(const FrameSource& source) const
    {
        return interrupted() || receiver_.failed() || (source.live() && receiver_.complete());
    }

    void take(const Decoded& decoded)
    {
        ++report_.pictures;
        if (!decoded.readable) {
            ++report_.unreadable;
            print_error(decoded.refused.empty()
                            ? "cannot read picture " + path_to_utf8(decoded.file)
                            : "skipping picture " + path_to_utf8(decoded.file) + ": " + decoded.refused);
            return;
        }
        for (const tarnfold::Bytes& packet : decoded.codes.packets) {
            ++report_.codes;
            receiver_.push(packet);
        }
    }

    const ReceiveOptions& options_;
    tarnfold::Receiver& receiver_;
    RunReport& report_;
    ProgressLine line_;
};

// Checks the rebuilt file and moves it into the output folder. Throws
// tarnfold::ReceiveInterrupted when a signal comes first.
Status deliver(const ReceiveOptions& options, tarnfold::Receiver& receiver, RunReport& report)
{
    if (receiver.failed()) {
        report.status = "inconsistent";
        report.error = (receiver.too_large() ? "the transfer cannot be received here: "
                                             : "the transfer contradicts itself: ") +
                       receiver.failure();
        return INCONSISTENT;
    }
    if (!receiver.complete()) {
        report.status = "incomplete";
        report.error = receiver.has_start()
                           ? "the input ended with " + std::to_string(receiver.total_blocks() - receiver.blocks_complete()) +
                                 " of " + std::to_string(receiver.total_blocks()) + " blocks still short"
                           : "the input ended before any START code was read";
        return INCOMPLETE;
    }
    try {
        report.file = receiver.finish(interrupted);
    } catch (const tarnfold::ReceiveError& error) {
        report.status = "inconsistent";
        report.error = std::string("the received file fails its checks: ") + error.what();
        return INCONSISTENT;
    }
    report.name = safe_file_name(report.file->name, "received-" + receiver.short_id());
    // The last moment a signal can still leave nothing behind.
    if (interrupted()) throw tarnfold::ReceiveInterrupted("interrupted");
    report.written = place_file(report.file->path, options.out_dir, report.name->name);
    report.status = "written";
    if (report.name->replaced) {
        // The name taken, which a file already there may have numbered.
        print_error("the announced name '" + report.file->name + "' is not a safe file name; writing it as '" +
                    path_to_utf8(report.written->filename()) + "'");
    }
    return WRITTEN;
}

void print_summary(const ReceiveOptions& options, const tarnfold::Receiver& receiver, const RunReport& report)
{
    if (options.json) {
        const std::string text =
            summary_json(receiver, report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
    } else if (!options.quiet) {
        std::fputs(summary_text(receiver, report).c_str(), stdout);
    }
    std::fflush(stdout);
}

int run(const ReceiveOptions& options)
{
    check_out_dir(options);
    // Work folders that runs killed outright (SIGKILL, a crash, a power
    // cut) could not remove; those of runs still going keep their lock.
    tarnfold::remove_abandoned_dirs(options.out_dir, WORK_PREFIX);
    // Made before the input is listed: an --out folder that cannot be
    // written to is said at once, not after a long walk.
    const Workspace workspace(options.out_dir);
    const std::unique_ptr<FrameSource> source = open_source(options);
    RunReport report;
    tarnfold::Receiver receiver(workspace.path());
    Status status = WRITE_FAILED;
    try {
        Run(options, receiver, report).read(*source);
        if (!interrupted()) status = deliver(options, receiver, report);
    } catch (const tarnfold::ReceiveInterrupted&) {
        // Said below.
    } catch (const std::exception& error) {
        report.status = "write_failed";
        report.error = std::string("cannot write the file: ") + error.what();
        status = WRITE_FAILED;
    }
    if (interrupted() && report.status != "written") {
        report.status = "interrupted";
        report.error = "interrupted; nothing written";
    }
    print_summary(options, receiver, report);
    if (report.error) print_error(*report.error);
    return report.status == "interrupted" ? 128 + pollenwick_tools::caught_signal() : status;
}

}  // namespace
}  // namespace pollenwick_receive

int main(int argc, char** argv)
{
    using namespace pollenwick_receive;

    ReceiveOptions options;
    if (auto status = pollenwick_tools::read_command_line(TOOL, argc, argv, parse_options, usage_text, options)) {
        return *status;
    }

    pollenwick_tools::start_tool(options.quiet);
    // OpenCV's own warnings would repeat what the errors here say.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    try {
        const int status = run(options);
        // Threads still inside a picture's search must not hold the exit
        // up, nor meet the program's statics being destroyed.
        if (interrupted()) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    } catch (const InputError& error) {
        print_error(error.what());
        return BAD_INPUT;
    } catch (const std::exception& error) {
        print_error(pollenwick_tools::with_detail("the run failed", error.what()));
        return WRITE_FAILED;
    }
}

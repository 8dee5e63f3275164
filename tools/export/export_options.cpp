// SPDX-License-Identifier: AGPL-3.0-or-later
#include "export_options.h"

#include <cctype>
#include <string_view>

#include "tarnfold/utils/text.h"

namespace pollenwick_export {

namespace {

using pollenwick_tools::parse_int;

// Splits WIDTHxHEIGHT at the first 'x' and has parse_int hold each side to 1..MAX_SIDE.
// "1920x1080" splits at offset 4 into "1920" and "1080"; "10x20x30" leaves "20x30" as the height
// text. Only a lower-case 'x' counts.
void parse_size(std::string_view text, ExportOptions& options)
{
    const auto x = text.find('x');
    // Must come before the split: npos + 1 wraps to 0, so the whole text would be taken for the
    // height.
    if (x == std::string_view::npos) {
        throw UsageError("--size expects WIDTHxHEIGHT, such as 1920x1080, not '" + std::string(text) + "'");
    }
    options.width = parse_int("--size width", text.substr(0, x), 1, MAX_SIDE);
    options.height = parse_int("--size height", text.substr(x + 1), 1, MAX_SIDE);
}

}  // namespace

// Collects operands and options through two callbacks given to walk_arguments, then checks the
// rules that span several options. Whether the paths exist or can be used is left to
// check_before_writing in main.cpp. An option given twice keeps its last value.
ExportOptions parse_options(const std::vector<std::string>& args)
{
    ExportOptions options;
    const auto operand = [&](const std::string& arg) { options.files.push_back(tarnfold::utf8_to_path(arg)); };
    const auto option = [&](std::size_t& i) {
        const auto [name, value] =
            pollenwick_tools::read_option(args, i, {"--codes", "--fps", "--size", "--out", "--video", "--video-fps"});
        if (name == "--codes") {
            const int codes = parse_int(name, value, 1, 4);
            // The range alone lets 3 through; a count that normalize_qr_count would change is
            // refused here instead of being silently replaced.
            if (codes != tarnfold::normalize_qr_count(codes)) {
                throw UsageError("--codes expects 1, 2 or 4, not '" + value + "'");
            }
            options.codes = codes;
        } else if (name == "--fps") {
            options.fps = parse_int(name, value, 1, tarnfold::MAX_FPS);
        } else if (name == "--video-fps") {
            options.video_fps = parse_int(name, value, 1, MAX_VIDEO_FPS);
        } else if (name == "--size") {
            // The numeric options are all handled by this point, so the empty check below covers
            // just the two path options.
            parse_size(value, options);
        } else if (value.empty()) {
            throw UsageError(name + " needs a non-empty path");
        } else if (name == "--out") {
            options.out_dir = tarnfold::utf8_to_path(value);
        } else {
            // Reached for --video only because every other listed name has its own branch; a name
            // added to the list without one would end up here.
            options.video = tarnfold::utf8_to_path(value);
        }
    };
    const pollenwick_tools::CommonFlags flags = pollenwick_tools::walk_arguments(args, operand, option);
    options.quiet = flags.quiet;
    options.help = flags.help;
    options.version = flags.version;
    // Returns before the checks below, so that --help or --version works without an output or an
    // input file.
    if (options.help || options.version) return options;

    // Together with the next check this leaves exactly one output set. run() depends on it: with
    // no out_dir it dereferences video untested.
    if (options.out_dir && options.video) throw UsageError("give either --out or --video, not both");
    if (!options.out_dir && !options.video) throw UsageError("give --out DIR or --video FILE");
    if (options.files.empty()) throw UsageError("no input FILE given");
    if (options.video) {
        // Only the last suffix counts: "a.mkv.mp4" gives ".mp4", and a file named just ".mkv" has
        // no extension; both are refused.
        std::string extension = tarnfold::path_to_utf8(options.video->extension());
        // A UTF-8 byte above 127 can be a negative char, which tolower must not be given, hence
        // the cast. "clip.MKV" passes as ".mkv".
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The lossless codecs are only sure to fit in a Matroska file.
        if (extension != ".mkv") throw UsageError("--video FILE must be a Matroska file ending in .mkv");
    }
    return options;
}

std::string usage_text()
{
    // The limits and defaults are plain text here, so a change to MAX_FPS, MAX_VIDEO_FPS or a
    // default must be repeated by hand.
    return R"(Usage: pollenwick-export [OPTIONS] (--out DIR | --video FILE) FILE...

Builds a transfer of FILE... as Pollenwick's Generate button does (one file
as it is, several as Pollenwick.zip, a file of 1 MiB or more zipped for
automatic extraction) and exports one whole playback cycle, so it can be
played on another screen or kept for later.

Options:
  --codes N       codes per frame: 1, 2 or 4 (default 4)
  --fps N         playback speed, 1 to 24 frames per second (default 24);
                  sets each position's delay
  --size WxH      size of the QR area in pixels (default 1920x1080)
  --out DIR       write DIR/frames/000000.png onwards, one picture per
                  position, and DIR/manifest.json; DIR must be new or empty
  --video FILE    write a lossless video (FFV1 in Matroska) to FILE, which
                  must end in .mkv and not exist yet
  --video-fps N   frame rate of the video, 1 to 240 (default 48); each
                  position is held for its delay, at least one frame
                  (the delays as defined: on a screen the app holds each
                  position whole refreshes, at least 3 at 50 Hz and more,
                  so 24 fps plays at 20 on a 60 Hz screen)
  -q, --quiet     no progress bar and no information lines
  -h, --help      show this text
      --version   show the version, the licence and where the source is

Exit status: 0 done; 1 failure, partial output removed; 2 bad arguments or
unusable input, nothing written; 130 or 143 interrupted, everything removed.
Temporary files are always removed.
)";
}

}  // namespace pollenwick_export

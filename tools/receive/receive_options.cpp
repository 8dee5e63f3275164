// SPDX-License-Identifier: AGPL-3.0-or-later
#include "receive_options.h"


#include "tarnfold/utils/text.h"

namespace pollenwick_receive {

using pollenwick_tools::parse_int;

// Turns the argument list into ReceiveOptions and holds the help text. The shared walk_arguments
// is given two callbacks, one for operands, which become picture paths, and one for this tool's
// own options; the flags it returns are copied over afterwards. Only then is the choice of input
// checked, because it depends on all arguments together. Bad combinations and empty paths throw
// UsageError, while whether a path exists is not looked at here.
ReceiveOptions parse_options(const std::vector<std::string>& args)
{
    ReceiveOptions options;
    const auto operand = [&](const std::string& arg) { options.pictures.push_back(tarnfold::utf8_to_path(arg)); };
    const auto option = [&](std::size_t& i) {
        // Handled before read_option because --json takes no value.
        if (args[i] == "--json") {
            options.json = true;
            return;
        }
        const auto [name, value] = pollenwick_tools::read_option(args, i, {"--camera", "--video", "--out", "--threads"});
        if (name == "--camera") {
            options.camera = parse_int(name, value, 0, 255);
        } else if (name == "--threads") {
            // The lower bound of 1 leaves 0 out, which the run takes as "not given" and replaces
            // with the number of cores.
            options.threads = parse_int(name, value, 1, MAX_THREADS);
        } else if (value.empty()) {
            // The number options are dealt with above, so this covers just --video and --out.
            throw UsageError(name + " needs a non-empty path");
        } else if (name == "--video") {
            options.video = tarnfold::utf8_to_path(value);
        } else {
            options.out_dir = tarnfold::utf8_to_path(value);
        }
    };
    const pollenwick_tools::CommonFlags flags = pollenwick_tools::walk_arguments(args, operand, option);
    options.quiet = flags.quiet;
    options.help = flags.help;
    options.version = flags.version;
    // Leaves before the input check, so that --help or --version works without naming an input.
    if (options.help || options.version) return options;

    // Counts kinds of input, not items: five pictures make 1, a picture plus --video makes 2 and
    // is refused. Camera 0 counts as well, since the test is whether the optional is set, not its
    // value.
    const int inputs = (options.camera ? 1 : 0) + (options.video ? 1 : 0) + (options.pictures.empty() ? 0 : 1);
    if (inputs == 0) throw UsageError("give --camera N, --video FILE or picture files and folders");
    if (inputs > 1) throw UsageError("give one input: --camera N, --video FILE or pictures");
    return options;
}

std::string usage_text()
{
    // The limits and exit statuses are written out by hand here, so a change to the thread bound,
    // the pixel cap or the Status values must be repeated in this text.
    return R"USAGE(Usage: pollenwick-receive [OPTIONS] (--camera N | --video FILE | PICTURE...)

Reads the QR codes Pollenwick plays, rebuilds the file they carry, checks
its size and SHA-256 against what the transfer announced (and unpacks an
automatic ZIP) and writes it into the output folder.

Input, one of:
  --camera N      live camera number N (V4L2 on Linux), until the file is
                  complete or Ctrl-C
  --video FILE    every frame of a video, such as pollenwick-export's
  PICTURE...      PNG or JPEG files, and folders read with their subfolders
                  for such files (links to folders are not followed); all
                  in name order; pictures of more than 8192x8192 pixels
                  are skipped

Options:
  --out DIR       existing folder the file is written to (default: the
                  current folder); never over an existing file: a name
                  taken gets " (1)", " (2)", ... before its extension
  --threads N     decoding threads, 1 to 64 (default: one per core)
  --json          print the closing summary as one JSON object
  -q, --quiet     no progress line, no information lines, no text summary
  -h, --help      show this text
      --version   show the version, the licence and where the source is

Exit status: 0 the file was written and verified; 1 the input ended before
every block could be rebuilt; 2 bad arguments or an input that cannot be
opened; 3 the transfer contradicts itself or fails its checks, or is larger
than the --out folder has room for; 4 the file could not be written; 130 or
143 interrupted. Apart from 0, nothing is written and no temporary file is
left (but for a run killed outright, whose hidden work folder the next run
into the same folder removes).
)USAGE";
}

}  // namespace pollenwick_receive

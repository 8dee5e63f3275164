// SPDX-License-Identifier: AGPL-3.0-or-later
// pollenwick-camera-sim: films exported transfer pictures the way a phone
// held before the screen would (tilt, keystone, blur, lost contrast, moiré,
// noise, JPEG), reads them with the receiving tool's code reader and prints,
// per layout, screen and capture width, the share of codes read and whether
// one cycle rebuilds the file. Seeded: the same arguments give the same
// pictures. Run by hand. With --film-video, films a video instead (see
// film_video.h).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QLoggingCategory>

#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "camera_shot.h"
#include "code_reader.h"
#include "film_video.h"
#include "tarnfold/constants.h"
#include "tarnfold/transfer/receiver.h"
#include "tarnfold/utils/hash_utils.h"

namespace {

namespace fs = std::filesystem;
using pollenwick_camera_sim::CameraShot;
using tarnfold::Bytes;

// Four blocks: every frame of a 4-code grid shows four different codes, and
// a cycle is 65 to about 170 positions.
constexpr std::size_t PAYLOAD_SIZE = 100'000;
// Codes per frame. main crosses these with the four screens, 12 exports in all, and films each at
// both capture widths: 24 rows when no filter is given, before the fixed tilts.
const int LAYOUTS[] = {1, 2, 4};
const cv::Size SCREENS[] = {{1366, 768}, {1280, 720}, {1920, 1080}, {3840, 2160}};
const int CAPTURES[] = {1920, 1280};

// Filled from the command line by main. An empty optional means the argument was not given; main
// then puts a scratch folder in `work` and replaces a `threads` of 0 or less by the core count.
struct Options {
    std::optional<fs::path> work;  // exports kept and reused there
    std::optional<fs::path> keep;  // filmed pictures and what was read written there
    unsigned seed = 1;
    int threads = 0;
    bool sweep = true;
    // Only these cases, when given.
    std::optional<int> codes;
    std::optional<int> screen_width;
    std::optional<int> capture;
    // --film-video: the video filmed and the file written.
    std::optional<fs::path> film_video;
    std::optional<fs::path> out;
    std::optional<double> fps;
};

// One way of filming a whole export.
struct Variant {
    int capture = 1920;
    std::optional<double> rotation;  // fixed tilt in degrees, else drawn
};

// Totals over the positions of one variant. `read` cannot pass `expected`, because film_and_read
// caps it picture by picture.
struct Outcome {
    std::int64_t expected = 0;
    std::int64_t read = 0;
    bool rebuilt = false;
    double seconds = 0;       // wall time of the case
    double read_seconds = 0;  // thread time spent reading, per picture
};

// A private folder removed with the object.
class ScratchDir {
public:
    // mkdtemp writes the final name over the six X's, so it needs a writable string. On failure
    // the constructor throws, the destructor does not run and nothing is removed.
    explicit ScratchDir(const char* name)
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // The error_code form keeps the destructor from throwing on a failed removal; the folder
        // is then left behind.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs the export tool as a child process and waits for it. Returns its exit status, or -1 when it
// could not be forked or waited for, or was ended by a signal.
int run_export(const fs::path& payload, int codes, cv::Size screen, const fs::path& out)
{
    const std::vector<std::string> args{POLLENWICK_EXPORT_PATH, "--quiet", "--codes", std::to_string(codes), "--size",
                                        std::to_string(screen.width) + "x" + std::to_string(screen.height), "--out",
                                        out.string(), payload.string()};
    // These pointers lead into the strings of `args`, which must stay unchanged until the exec.
    // The list is built before the fork, so the child has nothing left to allocate.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // If the program cannot be started, the child leaves with 127. It uses _exit so that the
    // parent's exit handlers and unwritten stdio output are not run or written a second time.
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // The failed fork is tested first, since waitpid with -1 would wait for whichever child ends.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The export of `codes` per frame at `screen`, made once per work folder.
fs::path exported(const fs::path& work, const fs::path& payload, int codes, cv::Size screen)
{
    // For example 1920x1080-4; case_name builds on this folder name.
    const fs::path out = work / (std::to_string(screen.width) + "x" + std::to_string(screen.height) + "-" +
                                 std::to_string(codes));
    // The manifest is taken as the sign of a finished export. A folder without one is cleared and
    // exported afresh, so leftovers do not mix with new pictures.
    if (fs::exists(out / "manifest.json")) return out;
    fs::remove_all(out);
    if (run_export(payload, codes, screen, out) != 0) throw std::runtime_error("pollenwick-export failed for " + out.string());
    return out;
}

// A burst shows one code in every cell: the distinct ones count.
std::int64_t expected_of(const nlohmann::json& position)
{
    // A position without slots counts as one code. The slots are copied to be sorted, because
    // std::unique drops only neighbouring duplicates: A B A B sorts to A A B B and counts 2.
    if (!position.contains("slots")) return 1;
    std::vector<nlohmann::json> slots(position["slots"].begin(), position["slots"].end());
    std::sort(slots.begin(), slots.end());
    return std::unique(slots.begin(), slots.end()) - slots.begin();
}

// Zero padding makes name order follow position order: index 7 gives 000007.pgm.
std::string picture_name(std::size_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.pgm", index);
    return name;
}

std::string digest(const Bytes& packet)
{
    tarnfold::Sha256 sha;
    sha.update(packet.data(), packet.size());
    return sha.hex();
}

// Names a variant's folder under --keep, such as 1920x1080-4-1280, or 1920x1080-4-1920-rot2 with a
// fixed tilt. The tilt is cut to whole degrees, so fixed tilts of one capture width must differ in
// their whole part.
std::string case_name(const fs::path& export_dir, const Variant& variant)
{
    return export_dir.filename().string() + "-" + std::to_string(variant.capture) +
           (variant.rotation ? "-rot" + std::to_string(static_cast<int>(*variant.rotation)) : "");
}

// Films every position of an export once per variant and reads the
// pictures on `threads` threads; results in variant order. With --keep,
// each variant's folder gets the pictures exactly as read (PGM) and
// case.json: per picture, the SHA-256 of every packet read and the time.
std::vector<Outcome> film_and_read(const fs::path& export_dir, const std::vector<Variant>& variants,
                                   const Options& options, int codes, cv::Size screen)
{
    const auto started = std::chrono::steady_clock::now();
    std::ifstream in(export_dir / "manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(in);
    // A reference into `manifest`, which has to outlive the threads below. They only read it, so
    // they need no lock.
    const nlohmann::json& positions = manifest["positions"];
    const std::size_t count = positions.size();
    // Per variant and position: the codes read.
    std::vector<std::vector<std::vector<Bytes>>> packets(variants.size(), std::vector<std::vector<Bytes>>(count));
    // Sized in full before the threads start: each cell is written only by the thread that took
    // its position, so the vectors need no lock and do not move.
    std::vector<std::vector<double>> read_time(variants.size(), std::vector<double>(count));
    // Hands out positions. With 3 positions and 2 threads, the values 0, 1 and 2 are worked on,
    // and 3 and 4 end the two loops.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            // Loaded once per position and shared by the variants, which is why they are filmed in
            // one pass.
            const cv::Mat grey =
                cv::imread((export_dir / positions[i]["file"].get<std::string>()).string(), cv::IMREAD_GRAYSCALE);
            for (std::size_t v = 0; v < variants.size(); ++v) {
                // The seed comes from the case and the position, not from the thread, so thread
                // count, order and case filters do not change a picture. The tilt goes in as
                // tenths of a degree, 2.0 as 20, and a drawn tilt as 0.
                std::seed_seq seq{options.seed, static_cast<unsigned>(codes), static_cast<unsigned>(screen.width),
                                  static_cast<unsigned>(variants[v].capture),
                                  static_cast<unsigned>(variants[v].rotation.value_or(0) * 10),
                                  static_cast<unsigned>(i)};
                std::mt19937 rng(seq);
                CameraShot shot = CameraShot::random(rng, variants[v].capture);
                // A fixed tilt replaces the size of the drawn one but keeps its direction: -1.7
                // drawn with 3 asked for gives -3. The other settings stay as drawn.
                if (variants[v].rotation) shot.rotation_deg = std::copysign(*variants[v].rotation, shot.rotation_deg);
                const cv::Mat filmed = shot.film(grey);
                if (options.keep) {
                    // Lossless, so another reader sees the very pixels read here.
                    const fs::path folder = *options.keep / case_name(export_dir, variants[v]);
                    // Several threads may ask for the same folder; one that already exists is no
                    // error here.
                    fs::create_directories(folder);
                    cv::imwrite((folder / picture_name(i)).string(), filmed);
                }
                // Started after filming and saving, so the time covers the code reader alone.
                const auto reading = std::chrono::steady_clock::now();
                packets[v][i] = pollenwick_receive::read_codes(filmed, tarnfold::QR_PER_FRAME).packets;
                read_time[v][i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - reading).count();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t) threads.emplace_back(work);
    // The results are read only after this point; the threads also hold references to the locals
    // above.
    for (std::thread& t : threads) t.join();

    std::vector<Outcome> outcomes(variants.size());
    for (std::size_t v = 0; v < variants.size(); ++v) {
        Outcome& o = outcomes[v];
        // A new folder for each variant keeps the shards of one from completing another. It is
        // declared before the receiver, so it is removed only after the receiver is gone.
        const ScratchDir receiving("pollenwick-camera-sim");
        tarnfold::Receiver receiver(receiving.path());
        for (std::size_t i = 0; i < count; ++i) {
            const nlohmann::json& p = positions[i];
            const std::int64_t expected = expected_of(p);
            o.expected += expected;
            // Capped at the distinct codes shown: 4 packets from a burst of one code count as 1,
            // so extra reads cannot make up for misses in other pictures.
            o.read += std::min(expected, static_cast<std::int64_t>(packets[v][i].size()));
            // Dividing each time by the number of pictures makes the sum their mean.
            o.read_seconds += read_time[v][i] / static_cast<double>(count);
            // The packets go in without the cap and in position order, whichever thread read them.
            for (const Bytes& packet : packets[v][i]) receiver.push(packet);
        }
        // A cycle that is incomplete or has failed counts as not rebuilt without trying finish(),
        // and so does one whose finish() throws.
        if (receiver.complete() && !receiver.failed()) {
            try {
                receiver.finish();
                o.rebuilt = true;
            } catch (const std::exception&) {
                o.rebuilt = false;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The variants share one pass, so its wall time, rebuilding included, is split evenly: 30 s
    // over 5 variants shows as 6 s each.
    for (Outcome& o : outcomes) o.seconds = seconds / static_cast<double>(variants.size());
    // Done after the clock was read, so hashing and writing the summaries do not add to the
    // reported seconds.
    if (options.keep) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            nlohmann::json pictures = nlohmann::json::array();
            for (std::size_t i = 0; i < count; ++i) {
                nlohmann::json digests = nlohmann::json::array();
                for (const Bytes& packet : packets[v][i]) digests.push_back(digest(packet));
                // A brace list whose entries are all pairs starting with a string becomes a JSON
                // object. The time is stored in seconds and written in milliseconds.
                pictures.push_back({{"file", picture_name(i)}, {"expected", expected_of(positions[i])},
                                    {"packets", digests}, {"ms", read_time[v][i] * 1000}});
            }
            // The two screen numbers become an array, width first. A drawn tilt is written as
            // null, so the key is present either way.
            const nlohmann::json summary{{"codes", codes}, {"screen", {screen.width, screen.height}},
                                         {"capture", variants[v].capture},
                                         {"rotation", variants[v].rotation ? nlohmann::json(*variants[v].rotation)
                                                                          : nlohmann::json()},
                                         {"rebuilt", outcomes[v].rebuilt}, {"pictures", pictures}};
            std::ofstream(*options.keep / case_name(export_dir, variants[v]) / "case.json") << summary.dump(1) << '\n';
        }
    }
    return outcomes;
}

// Prints one row of a Markdown table. The column order must match the two header lines in main.
void print_row(int codes, cv::Size screen, const Variant& variant, const Outcome& o)
{
    // The label for a tilt drawn anew for each picture; a fixed tilt overwrites it with its
    // degrees, without decimals.
    char tilt[16] = "1-3";
    if (variant.rotation) std::snprintf(tilt, sizeof tilt, "%.0f", *variant.rotation);
    // The share is 75.0 % for 45 of 60 codes, and 0.0 when none were expected, which avoids
    // dividing by zero.
    std::printf("| %d | %dx%d | %d | %s | %lld/%lld | %5.1f %% | %s | %4.0f | %5.1f |\n", codes, screen.width,
                screen.height,
                variant.capture, tilt, static_cast<long long>(o.read), static_cast<long long>(o.expected),
                o.expected ? 100.0 * static_cast<double>(o.read) / static_cast<double>(o.expected) : 0.0,
                o.rebuilt ? "yes" : "no", o.read_seconds * 1000, o.seconds);
    // Shows each row as soon as its case is done, even when the output goes to a pipe or file.
    std::fflush(stdout);
}

// Help that was asked for goes to stdout, help after bad arguments to stderr. The status is handed
// back so that main can return the call directly.
int usage(int status)
{
    std::fprintf(status ? stderr : stdout,
                 "Usage: pollenwick-camera-sim [--work DIR] [--keep DIR] [--seed N] [--threads N] [--no-sweep]\n"
                 "                             [--codes N] [--screen-width N] [--capture N]\n"
                 "  --work DIR   keep the exports in DIR and reuse them on the next run\n"
                 "  --keep DIR   also write to DIR, a folder per case, the filmed pictures as\n"
                 "               read (NNNNNN.pgm) and case.json: per picture, the SHA-256\n"
                 "               of each packet read and the time the read took\n"
                 "  --seed N     seed of the camera settings (default 1)\n"
                 "  --threads N  reading threads (default: one per core)\n"
                 "  --no-sweep   leave out the table at fixed rotations\n"
                 "  --codes N, --screen-width N, --capture N\n"
                 "               only the cases of this layout, screen width or capture width\n"
                 "\n"
                 "   or: pollenwick-camera-sim --film-video IN --out OUT.y4m [--capture N] [--seed N]\n"
                 "                             [--fps F] [--threads N]\n"
                 "  Films the video IN (any OpenCV reads, e.g. pollenwick-export --video) with one\n"
                 "  camera shot drawn from the seed, as a phone held still before the screen\n"
                 "  (fresh noise every frame, a slow sway of the hand), and writes OUT as\n"
                 "  YUV4MPEG2 4:2:0 with grey chroma, for a browser's fake camera.\n"
                 "  --capture N  width of the 16:9 capture, a multiple of 32 (default 1920)\n"
                 "  --fps F      the camera's frame rate (default the video's); the video's\n"
                 "               frames are taken at that rate, as they would be on screen\n"
                 "\n"
                 "Exit status: 0 done; 1 failure; 2 bad arguments.\n");
    return status;
}

}  // namespace

// Parses the arguments, then either films one video and ends, or runs the table of cases: export,
// film, read and rebuild, one layout and screen after another.
int main(int argc, char** argv)
{
    Options options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the next argument and moves `i` past it. A missing value throws, and the
            // handler below turns that, like a number that does not parse, into the usage text and
            // status 2.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg);
                return argv[++i];
            };
            if (arg == "--work") {
                options.work = value();
            } else if (arg == "--keep") {
                options.keep = value();
            } else if (arg == "--seed") {
                options.seed = static_cast<unsigned>(std::stoul(value()));
            } else if (arg == "--threads") {
                options.threads = std::stoi(value());
            } else if (arg == "--codes") {
                options.codes = std::stoi(value());
            } else if (arg == "--screen-width") {
                options.screen_width = std::stoi(value());
            } else if (arg == "--capture") {
                options.capture = std::stoi(value());
            } else if (arg == "--film-video") {
                options.film_video = value();
            } else if (arg == "--out") {
                options.out = value();
            } else if (arg == "--fps") {
                options.fps = std::stod(value());
                // Written as a negation so that NaN, which std::stod accepts, is refused too.
                if (!(*options.fps > 0 && *options.fps <= 240)) return usage(2);
            } else if (arg == "--no-sweep") {
                options.sweep = false;
            } else if (arg == "-h" || arg == "--help") {
                return usage(0);
            } else {
                return usage(2);
            }
        }
    } catch (const std::exception&) {
        return usage(2);
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    if (options.threads <= 0) options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Any one of the three selects video mode, so --out or --fps without --film-video ends as bad
    // arguments instead of being ignored.
    if (options.film_video || options.out || options.fps) {
        const int capture = options.capture.value_or(1920);
        // A width in steps of 32 gives a 16:9 height that is whole and even, as 4:2:0 chroma
        // needs: 1280 gives 720, and 32 more gives 738.
        if (!options.film_video || !options.out || capture % 32 != 0 || capture < 320 || capture > 3840) {
            return usage(2);
        }
        try {
            const long frames = pollenwick_camera_sim::film_video(
                {*options.film_video, *options.out, capture, options.seed, options.fps, options.threads});
            std::printf("%ld frames written to %s\n", frames, options.out->string().c_str());
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pollenwick-camera-sim: %s\n", error.what());
            return 1;
        }
    }
    // The receiving core tells of every transfer it completes.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ntarnfold.*.info=false"));

    // Lives to the end of main, since the exports in it are read until the last case. With --work
    // it stays empty and that folder is left in place.
    std::optional<ScratchDir> scratch;
    if (!options.work) {
        scratch.emplace("pollenwick-camera-sim");
        options.work = scratch->path();
    }
    fs::create_directories(*options.work);
    // A file of random bytes, the same for every seed.
    const fs::path payload = *options.work / "payload.bin";
    // Kept beside the exports because they were made from it. Its generator has its own fixed
    // seed, so exports reused under another --seed still carry the same bytes.
    if (!fs::exists(payload)) {
        std::mt19937 rng(20);
        std::string bytes(PAYLOAD_SIZE, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        // The unnamed stream closes at the end of the statement, so the bytes are written out
        // before the export tool opens the file.
        std::ofstream(payload, std::ios::binary) << bytes;
    }

    std::printf("Seed %u, %d threads, %zu-byte file (one cycle per case, every position filmed once; codes\n"
                "counted once per picture however many cells show them).\n", options.seed,
                options.threads, PAYLOAD_SIZE);
    std::printf("| codes | screen | capture | tilt (deg) | codes read | share | rebuilt | ms per read | s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    // A fixed-tilt result held back for the second table. It carries no screen, because only the
    // 1920x1080 one is swept.
    struct Swept {
        int codes;
        Variant variant;
        Outcome outcome;
    };
    std::vector<Swept> sweep;
    try {
        for (const int codes : LAYOUTS) {
            for (const cv::Size screen : SCREENS) {
                // Tested before exporting, so a case filtered out costs no export.
                if ((options.codes && *options.codes != codes) ||
                    (options.screen_width && *options.screen_width != screen.width)) {
                    continue;
                }
                const fs::path dir = exported(*options.work, payload, codes, screen);
                std::vector<Variant> variants;
                for (const int capture : CAPTURES) {
                    if (!options.capture || *options.capture == capture) variants.push_back({capture, std::nullopt});
                }
                // The tilt alone, where the other settings hurt least and most.
                const bool swept = options.sweep && screen.width == 1920 && codes >= 2;
                // Two codes are swept at the narrow capture and four at the wide one. With
                // --capture 1280 only the two-code sweep is left, with 1920 only the four-code
                // one.
                const int sweep_capture = codes == 2 ? 1280 : 1920;
                if (swept && (!options.capture || *options.capture == sweep_capture)) {
                    for (const double degrees : {1.0, 2.0, 3.0}) variants.push_back({sweep_capture, degrees});
                }
                // Drawn and fixed tilts go in together, so each exported picture is loaded once
                // for them all; the two loops below then separate the results.
                const std::vector<Outcome> outcomes = film_and_read(dir, variants, options, codes, screen);
                for (std::size_t v = 0; v < variants.size(); ++v) {
                    if (!variants[v].rotation) print_row(codes, screen, variants[v], outcomes[v]);
                }
                for (std::size_t v = 0; v < variants.size(); ++v) {
                    if (variants[v].rotation) sweep.push_back({codes, variants[v], outcomes[v]});
                }
            }
        }
    } catch (const std::exception& error) {
        // Rows printed so far stay, but the fixed-tilt table is left out. Returning from main
        // still removes the scratch folder.
        std::fprintf(stderr, "pollenwick-camera-sim: %s\n", error.what());
        return 1;
    }
    if (!sweep.empty()) {
        std::printf("\nFixed tilt, 1920x1080 screen:\n");
        std::printf("| codes | screen | capture | tilt (deg) | codes read | share | rebuilt | ms per read | s |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        // The size is written out here and must match the screen width that selects the sweep
        // above.
        for (const Swept& s : sweep) print_row(s.codes, {1920, 1080}, s.variant, s.outcome);
    }
    std::printf("\nTotal %.0f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "frame_source.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <opencv2/videoio.hpp>

#include "tarnfold/utils/image_decode.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_receive {

namespace fs = std::filesystem;
using tarnfold::path_to_utf8;

namespace {

// Turns picture files, a video or a camera into one stream of frames that the caller pulls with
// next() until it returns false. Picture files pass through as paths only, to be read later, while
// video and camera frames arrive with their pixels, and a frame equal to the last one given is
// counted and skipped. Folders are expanded and sorted before the source is made. For video and
// camera the announced frame size is checked after opening and before the first read, and input
// that cannot be used ends in InputError.
constexpr int CAMERA_WIDTH = 1920;
constexpr int CAMERA_HEIGHT = 1080;

bool is_picture_name(const fs::path& path)
{
    // Lower-casing lets "SCAN.JPG" match. The cast to unsigned char matters because UTF-8 bytes
    // above 0x7F may be negative as char, which std::tolower must not be given.
    std::string extension = path_to_utf8(path.extension());
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

bool same_picture(const cv::Mat& a, const cv::Mat& b)
{
    // The first frame meets an empty previous_ and so never counts as a repeat.
    if (a.empty() || b.empty() || a.size() != b.size() || a.type() != b.type()) return false;
    // Without gaps between rows one memcmp covers the whole picture: 1920x1080 in 3-byte BGR is
    // 6,220,800 bytes. Padded rows need the norm below, where a largest difference of 0 means
    // equal pixels.
    if (a.isContinuous() && b.isContinuous()) return std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
    return cv::norm(a, b, cv::NORM_INF) == 0;
}

class PictureFiles : public FrameSource {
public:
    explicit PictureFiles(std::vector<fs::path> files) : files_(std::move(files)) {}

    bool next(Frame& frame) override
    {
        if (index_ >= files_.size()) return false;
        frame.file = files_[index_++];
        // The caller may reuse one Frame, so an image left in it would look like a picture already
        // in memory.
        frame.image.release();
        return true;
    }

private:
    std::vector<fs::path> files_;
    std::size_t index_ = 0;
};

class Capture : public FrameSource {
public:
    Capture(cv::VideoCapture capture, bool live, StopCheck stop)
        : capture_(std::move(capture)), live_(live), stop_(std::move(stop))
    {
    }

    bool next(Frame& frame) override
    {
        frame.file.clear();
        while (true) {
            // A long run of held frames is skipped here, not decoded.
            if (stop_ && stop_()) return false;
            // A new Mat each turn keeps the read from writing into pixels that previous_ and
            // frames already handed out still share.
            cv::Mat image;
            // The end of a video and a failed read look alike here; both end the source.
            if (!capture_.read(image) || image.empty()) return false;
            // The export tool's video holds each picture for several frames.
            if (same_picture(image, previous_)) {
                ++repeats_;
                continue;
            }
            // Only the last distinct frame is kept, so A A B A gives A, B, A and one repeat.
            // Assigning a Mat shares its pixels, so whoever takes the frame must not change them
            // in place.
            previous_ = image;
            frame.image = image;
            return true;
        }
    }

    bool live() const override { return live_; }

private:
    cv::VideoCapture capture_;
    bool live_;
    StopCheck stop_;
    cv::Mat previous_;
};

// Refuses frames larger than the application ever decodes, from the size
// the stream announces, before a frame is read.
void check_frame_size(const cv::VideoCapture& capture, const std::string& what)
{
    const auto width = static_cast<std::int64_t>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
    const auto height = static_cast<std::int64_t>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
    if (const auto said = oversize(width, height)) throw InputError("cannot read " + what + ": frames of " + *said);
}

}  // namespace

std::optional<std::string> oversize(std::int64_t width, std::int64_t height)
{
    static_assert(tarnfold::MAX_DECODED_PIXELS == 8192ll * 8192, "the text below names the cap");
    // The product counts, not the sides: 16384x4096 is exactly the cap and passes, 8193x8192 is
    // refused. A size of zero or less, as from a stream that does not tell its size, passes too.
    if (width <= 0 || height <= 0 || width * height <= tarnfold::MAX_DECODED_PIXELS) return std::nullopt;
    return std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
           std::to_string(tarnfold::MAX_DECODED_PIXELS) + " (8192x8192) the receiver decodes";
}

std::vector<fs::path> list_pictures(const std::vector<fs::path>& inputs, const StopCheck& stop)
{
    const auto stopped = [&] { return stop && stop(); };
    std::vector<fs::path> files;
    for (const fs::path& input : inputs) {
        if (stopped()) return files;
        std::error_code ec;
        // With an error code a missing path does not throw here; it is neither file nor folder and
        // gets the InputError below.
        const fs::file_status status = fs::status(input, ec);
        if (fs::is_regular_file(status)) {
            files.push_back(input);
            continue;
        }
        if (!fs::is_directory(status)) throw InputError("no such picture or folder: " + path_to_utf8(input));
        std::vector<fs::path> found;
        // Without follow_directory_symlink a link to a folder is one entry,
        // not walked into: two links to "." would otherwise double the walk
        // at every level.
        fs::recursive_directory_iterator it(input, fs::directory_options::none, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Pictures of the folder being walked are still in found, so only inputs finished
            // earlier are returned.
            if (stopped()) return files;
            if (it->is_regular_file(ec) && is_picture_name(it->path())) found.push_back(it->path());
        }
        // A failed step also ends the loop, so this comes before the empty check; otherwise an
        // unreadable folder would be reported as one without pictures.
        if (ec) throw InputError("cannot list folder " + path_to_utf8(input) + ": " + ec.message());
        if (found.empty()) throw InputError("no PNG or JPEG pictures in folder " + path_to_utf8(input));
        // Sorted per folder, while the inputs keep their given order. Names compare as text, so
        // "10.png" comes before "2.png".
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::unique_ptr<FrameSource> open_pictures(std::vector<fs::path> files)
{
    return std::make_unique<PictureFiles>(std::move(files));
}

std::unique_ptr<FrameSource> open_video(const fs::path& file, StopCheck stop)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw InputError("no such video file: " + path_to_utf8(file));
    // FFmpeg reads every usual video; letting OpenCV try its other backends
    // on a file that is none only adds their complaints.
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    if (!capture.isOpened()) throw InputError("cannot open video " + path_to_utf8(file));
    check_frame_size(capture, "video " + path_to_utf8(file));
    return std::make_unique<Capture>(std::move(capture), false, std::move(stop));
}

std::unique_ptr<FrameSource> open_camera(int index, StopCheck stop)
{
#ifdef __linux__
    const int backend = cv::CAP_V4L2;
#else
    const int backend = cv::CAP_ANY;
#endif
    cv::VideoCapture capture(index, backend);
    if (!capture.isOpened()) throw InputError("cannot open camera " + std::to_string(index));
    // Four codes on a frame need every pixel the camera has.
    capture.set(cv::CAP_PROP_FRAME_WIDTH, CAMERA_WIDTH);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, CAMERA_HEIGHT);
    // Checked after the size request, since a camera may settle on another size than the one asked
    // for.
    check_frame_size(capture, "camera " + std::to_string(index));
    return std::make_unique<Capture>(std::move(capture), true, std::move(stop));
}

}  // namespace pollenwick_receive

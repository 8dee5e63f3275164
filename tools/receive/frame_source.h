// Where pictures come from: picture files, a video or a live camera.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

namespace pollenwick_receive {

// An input that cannot be opened: exit status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One picture: a file still to be read (on a decoding thread), or a frame
// already in memory (BGR or grey).
struct Frame {
    std::filesystem::path file;
    cv::Mat image;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // False when the input has ended.
    virtual bool next(Frame& frame) = 0;
    // A camera goes on by itself: frames that cannot be decoded in time are dropped.
    virtual bool live() const { return false; }
    // Frames left out because they repeated the one before.
    std::int64_t repeats() const { return repeats_; }

protected:
    std::int64_t repeats_ = 0;
};

// The picture files of `inputs` in order; a folder gives its PNG and JPEG
// files, subfolders included, in name order. Throws InputError for a
// missing input or a folder without pictures.
std::vector<std::filesystem::path> list_pictures(const std::vector<std::filesystem::path>& inputs);

std::unique_ptr<FrameSource> open_pictures(std::vector<std::filesystem::path> files);
// Throw InputError when OpenCV cannot open them.
std::unique_ptr<FrameSource> open_video(const std::filesystem::path& file);
std::unique_ptr<FrameSource> open_camera(int index);

}  // namespace pollenwick_receive

// SPDX-License-Identifier: AGPL-3.0-or-later
// Where pictures come from: picture files, a video or a live camera.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pollenwick_receive {

// Whether the run must stop now (a signal arrived); long loops ask it
// between steps.
using StopCheck = std::function<bool()>;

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

// For a picture of more pixels than tarnfold::MAX_DECODED_PIXELS, what
// to say of it ("30000x30000 pixels, more than ..."): the receiver decodes
// no larger picture, so a small file cannot make it take gigabytes.
std::optional<std::string> oversize(std::int64_t width, std::int64_t height);

// The picture files of `inputs` in order; a folder gives its PNG and JPEG
// files, subfolders included, in name order. Links inside a folder are
// followed to pictures but never into folders, so a link back up cannot
// make the walk endless. Throws InputError for a missing input or a folder
// without pictures. When `stop` turns true the walk ends early and gives
// what it found, perhaps nothing.
std::vector<std::filesystem::path> list_pictures(const std::vector<std::filesystem::path>& inputs,
                                                 const StopCheck& stop = {});

std::unique_ptr<FrameSource> open_pictures(std::vector<std::filesystem::path> files);
// Throw InputError when OpenCV cannot open them, or when their frames have
// more pixels than tarnfold::MAX_DECODED_PIXELS. Reading ends when `stop`
// turns true.
std::unique_ptr<FrameSource> open_video(const std::filesystem::path& file, StopCheck stop = {});
std::unique_ptr<FrameSource> open_camera(int index, StopCheck stop = {});

}  // namespace pollenwick_receive

// SPDX-License-Identifier: AGPL-3.0-or-later
// Where composed pictures go: numbered PNG files or a lossless video. Both
// record what they create so that a failed export can take it all back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "tarnfold/utils/worker_pool.h"

namespace pollenwick_export {

// Paths an export created, removed again unless the export is committed.
class OutputSpace {
public:
    OutputSpace() = default;
    OutputSpace(const OutputSpace&) = delete;
    OutputSpace& operator=(const OutputSpace&) = delete;
    ~OutputSpace();

    // Creates `folder` with its missing parents and remembers the top-most
    // folder it made. Throws std::runtime_error.
    void make_folder(const std::filesystem::path& folder);
    // A path about to be written inside a folder that already existed.
    void track(const std::filesystem::path& path);
    void commit() { committed_ = true; }
    // Removes everything recorded, newest first; never throws.
    void remove_all() noexcept;

private:
    std::vector<std::filesystem::path> created_;
    bool committed_ = false;
};

// DIR/frames/000000.png, 000001.png, ... and DIR/manifest.json. A picture
// is encoded on a second thread while the next one is composed.
class PngFolderSink {
public:
    PngFolderSink(std::filesystem::path folder, OutputSpace& space);
    // Waits for the picture still being written.
    ~PngFolderSink();

    // Throws std::runtime_error when a file cannot be written; the failure
    // of a picture may surface at the next call.
    void write(int index, const QImage& image);
    // Waits for the last picture, then writes the manifest.
    void write_manifest(const std::string& text);

private:
    void wait();

    std::filesystem::path folder_;
    std::filesystem::path frames_;
    OutputSpace& space_;
    std::future<void> pending_;
    tarnfold::WorkerPool writer_{1, "png-writer"};
};

// A lossless grey video (FFV1 in Matroska) timed in frames of a rate; each
// picture is one frame of the video lasting its hold, so a player shows it
// for its delay. Like the PNG files, a picture is encoded while the next
// one is composed, and never more than that one: a picture of 8192 x 8192
// takes 200 MB.
class VideoSink {
public:
    // Throws std::runtime_error when the file or the encoder cannot be opened.
    VideoSink(const std::filesystem::path& file, int width, int height, int rate, OutputSpace& space);
    // Waits for the picture still being encoded and closes the file.
    ~VideoSink();

    // Throws what writing the previous picture threw, and std::runtime_error
    // for a picture that is not grey.
    void write(const QImage& image, int frames);
    // Waits for the last picture and finishes the file. Throws
    // std::runtime_error when any of it could not be written (a full disk).
    void close();

    // Output frames for a position's delay: rounded, at least one.
    static int held_frames(int delay_ms, int rate);

private:
    struct Encoder;

    void wait();

    std::filesystem::path file_;
    std::unique_ptr<Encoder> encoder_;
    std::future<void> pending_;
    int width_;
    int height_;
    tarnfold::WorkerPool writer_{1, "video-writer"};  // last: its task uses the encoder
};

}  // namespace pollenwick_export

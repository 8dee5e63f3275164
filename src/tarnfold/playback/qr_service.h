// SPDX-License-Identifier: AGPL-3.0-or-later
// Packets as QR Code images, and the cache of recently shown frames.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QImage>

#include "tarnfold/constants.h"

namespace tarnfold {

class QrGenerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Byte mode, level M (L when M is too small), automatic version and mask,
// 10 pixels per module with a 4-module white quiet zone, RGB888.
class QrService {
public:
    static constexpr int MODULE_PIXELS = 10;
    static constexpr int QUIET_ZONE_MODULES = 4;

    // Throws QrGenerationError when the packet fits no symbol even at level L.
    QImage generate(const Bytes& payload) const;
    // The same pixels in one grey plane: a third of the memory, and what the
    // frame composer draws from.
    QImage generate_grey(const Bytes& payload) const;
    // Modules across, quiet zone included, of the code of any packet of
    // `bytes` bytes: the symbol's version depends on the length alone.
    // Throws QrGenerationError as generate() does.
    int code_modules(std::size_t bytes) const;

private:
    QImage generate(const Bytes& payload, QImage::Format format) const;
    // `level` is 'm' or 'l'; nothing when the encoder cannot hold the packet.
    std::optional<QImage> make_image(const Bytes& payload, char level, QImage::Format format) const;
};

// Least-recently-used store of one frame's images per frame index. An image
// of a frame may be null (an empty slot).
class QrFrameCache {
public:
    explicit QrFrameCache(int max_frames = QR_CACHE_FRAMES);

    // nullptr when the frame is absent; otherwise marks it most recently used.
    // The pointer stays valid until the next put().
    const std::vector<QImage>* get(int frame_index);

    // Stores (or replaces) the frame as most recently used, then evicts the
    // least recently used frames beyond the capacity.
    void put(int frame_index, std::vector<QImage> images);

    int max_frames() const { return max_frames_; }

private:
    using Entry = std::pair<int, std::vector<QImage>>;

    std::list<Entry>::iterator find(int frame_index);

    int max_frames_;
    std::list<Entry> items_;  // least recently used first
};

}  // namespace tarnfold

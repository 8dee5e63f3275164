// SPDX-License-Identifier: AGPL-3.0-or-later
// The operating system's own thumbnail of a file: the Windows Shell's, or
// Quick Look's on macOS; nothing on other systems. Called on the preview
// workers, possibly two at a time.
#pragma once

#include <QImage>

#include <chrono>
#include <filesystem>
#include <string>

namespace tarnfold {

inline constexpr int THUMB_SIZE = 1600;  // requested size, a square box
inline constexpr int TIMEOUT_S = 8;      // time limit of the Quick Look tool
inline constexpr int MIN_EDGE = 160;     // smaller thumbnails are discarded

// An RGB image whose longer side is at least MIN_EDGE, or a null image.
// Never throws: failures are logged (where worth it) and give nothing.
QImage render_os_thumbnail(const std::filesystem::path& path, int size = THUMB_SIZE);

namespace detail {

// A null image, or one whose longer side is below MIN_EDGE, gives a null image.
QImage usable(const QImage& image);

// Quick Look's way, with the tool and the time limit as parameters so that a
// stand-in can play the tool: runs `tool -t -s SIZE -o DIR PATH` without a
// shell in a fresh "tarnfold-ql-" folder, kills it after `timeout`, and
// decodes the largest file it wrote. A time-out, a non-zero exit, no output
// or an undecodable file give a null image; only a failure to create the
// folder throws. The folder is removed on every path.
QImage quicklook_thumbnail(const std::filesystem::path& path, int size, const std::string& tool = "qlmanage",
                           std::chrono::milliseconds timeout = std::chrono::seconds(TIMEOUT_S));

}  // namespace detail

}  // namespace tarnfold

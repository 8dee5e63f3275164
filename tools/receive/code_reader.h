// SPDX-License-Identifier: AGPL-3.0-or-later
// Finds the QR codes of one picture with zxing-cpp.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "tarnfold/constants.h"

namespace pollenwick_receive {

struct PictureCodes {
    std::vector<tarnfold::Bytes> packets;  // distinct payloads, in the order found
    bool solo = false;                     // one code fills the picture
};

// Reads every code of an 8-bit grey picture. `cells` is how many codes the
// sender shows per frame (1, 2 or 4), as far as the caller knows: when the
// whole picture gives fewer and is not one large code, each place one grid
// cell away from a code read is redrawn upright from that code's corners
// (a camera's tilt and slant taken out) and read alone; when it gives none,
// the middle and then overlapping cells are read enlarged until one code
// shows where the others are. Retries cost time only where a code is
// missing. Thread-safe.
// `stop` is asked between the passes over the picture: once true, what was
// found so far is given back.
PictureCodes read_codes(const cv::Mat& grey, int cells, const std::function<bool()>& stop = {});

}  // namespace pollenwick_receive

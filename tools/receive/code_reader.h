// Finds the QR codes of one picture with zxing-cpp.
#pragma once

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
// whole picture gives fewer and is not one large code, every cell of that
// grid without a code is read alone, because the search for several codes
// at once sometimes misses one that reads fine by itself. Thread-safe.
PictureCodes read_codes(const cv::Mat& grey, int cells);

}  // namespace pollenwick_receive

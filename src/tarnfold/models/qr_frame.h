#pragma once

#include <string>
#include <vector>

#include "tarnfold/models/shard.h"

namespace tarnfold {

// One screen frame of the grid playback; slots are in reading order.
struct QrFrame {
    int frame_index = 0;
    std::string phase;
    std::vector<ShardRef> slots;

    friend bool operator==(const QrFrame&, const QrFrame&) = default;
};

}  // namespace tarnfold

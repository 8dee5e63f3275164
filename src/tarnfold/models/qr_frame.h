// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <vector>

#include "tarnfold/models/shard.h"

namespace tarnfold {

// The first pass over a cycle's shards, or the pass that repairs what it missed.
enum class FramePhase { Primary, Repair };

// One screen frame of the grid playback; slots are in reading order.
struct QrFrame {
    int frame_index = 0;
    FramePhase phase = FramePhase::Primary;
    std::vector<ShardRef> slots;

    friend bool operator==(const QrFrame&, const QrFrame&) = default;
};

}  // namespace tarnfold

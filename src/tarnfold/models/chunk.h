// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "tarnfold/constants.h"

namespace tarnfold {

// The SHARD packet of one shard, ready to become a QR symbol.
struct ChunkPayload {
    int chunk_index = 0;
    Bytes payload;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>

namespace tarnfold {

// One shard of one block; indices from DATA_SHARDS up are parity.
struct ShardRef {
    std::int64_t block_index = 0;
    int shard_index = 0;
    bool is_parity = false;

    friend bool operator==(const ShardRef&, const ShardRef&) = default;
};

}  // namespace tarnfold

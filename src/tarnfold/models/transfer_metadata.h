// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "tarnfold/constants.h"

namespace tarnfold {

// Everything the START packet announces.
struct TransferMetadata {
    Bytes transfer_id_bytes;
    std::string original_filename;
    std::uint64_t original_size = 0;
    std::string original_sha256;
    std::string transfer_filename;
    std::uint64_t transfer_size = 0;
    std::string transfer_sha256;
    int compression = COMPRESSION_NONE;
    bool auto_extract = false;
    std::int64_t total_blocks = 1;
    int data_shards = DATA_SHARDS;
    int parity_shards = PRIMARY_PARITY_SHARDS;
    int max_parity = MAX_PARITY_SHARDS;
    int shard_size = SHARD_SIZE;

    // The comparison covers every field in the order declared, so a field added above takes part
    // in equality at once. The hash strings are compared character by character, so the same
    // digest in another letter case counts as different.
    friend bool operator==(const TransferMetadata&, const TransferMetadata&) = default;
};

}  // namespace tarnfold

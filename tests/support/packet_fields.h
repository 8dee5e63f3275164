// SPDX-License-Identifier: AGPL-3.0-or-later
// Reads the fields of START and END payloads back, offset by offset, as a
// receiver would; independent of the encoder that wrote them.
#pragma once

#include <cstdint>
#include <string>

#include "tarnfold/constants.h"

namespace tarnfold::testing {

struct StartFields {
    std::string original_name;
    std::uint64_t original_size = 0;
    std::string original_sha256;  // 64 upper-case hex digits
    std::string transfer_name;
    std::uint64_t transfer_size = 0;
    std::string transfer_sha256;
    int compression = -1;
    int auto_extract = -1;
    std::uint32_t total_blocks = 0;
    int data_shards = 0;
    int parity_shards = 0;
    int max_parity = 0;
    int shard_size = 0;
    std::size_t length = 0;  // bytes the fields took
};

struct EndFields {
    std::string transfer_sha256;
    std::uint32_t total_blocks = 0;
};

// Throw std::runtime_error when the payload is too short for its fields.
StartFields read_start_fields(const Bytes& payload);
EndFields read_end_fields(const Bytes& payload);

}  // namespace tarnfold::testing

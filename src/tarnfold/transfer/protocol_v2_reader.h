// SPDX-License-Identifier: AGPL-3.0-or-later
// Reads packets of version 2 back into typed records: the inverse of the
// encoder, for a receiver. Stricter than parse_header: a packet must also
// make sense for its type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "tarnfold/constants.h"
#include "tarnfold/models/transfer_metadata.h"

namespace tarnfold {

// A START packet; metadata.transfer_id_bytes holds the header's identifier.
struct StartPacket {
    TransferMetadata metadata;
};

struct ShardPacket {
    Bytes transfer_id;
    std::uint32_t block_index = 0;
    int shard_index = 0;
    bool parity = false;
    std::uint32_t crc = 0;  // the header's CRC-32, already checked against data
    Bytes data;
};

// END_PRIMARY (primary true) or END.
struct EndPacket {
    Bytes transfer_id;
    bool primary = false;
    std::string transfer_sha256;  // 64 upper-case hexadecimal digits
    std::int64_t total_blocks = 0;
};

using Packet = std::variant<StartPacket, ShardPacket, EndPacket>;

// Throws std::invalid_argument with a fixed Spanish text (parse_header's,
// or one naming what is wrong for the type).
Packet read_packet(const std::uint8_t* data, std::size_t size);
Packet read_packet(const Bytes& packet);

}  // namespace tarnfold

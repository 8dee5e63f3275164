// SPDX-License-Identifier: AGPL-3.0-or-later
// Packet format version 2: the only contract with the receiving device.
#pragma once

#include <cstdint>
#include <string_view>

#include "tarnfold/constants.h"
#include "tarnfold/models/transfer_metadata.h"

namespace tarnfold {

inline constexpr std::uint32_t CRC32_MASK = 0xFFFFFFFFu;

// The six parts of a parsed packet.
struct ParsedHeader {
    int packet_type = 0;
    Bytes transfer_id;
    std::uint32_t block_index = 0;
    int shard_index = 0;
    int flags = 0;
    Bytes payload;
};

// Stateless builder of START, SHARD, END_PRIMARY and END packets.
class TarnfoldBinaryEncoder {
public:
    Bytes encode_start(const TransferMetadata& metadata) const;
    Bytes encode_shard(const Bytes& transfer_id, std::int64_t block_index, int shard_index,
                       const Bytes& payload, bool parity) const;
    Bytes encode_shard(const Bytes& transfer_id, std::int64_t block_index, int shard_index,
                       const std::uint8_t* payload, std::size_t size, bool parity) const;
    Bytes encode_end_primary(const TransferMetadata& metadata) const;
    Bytes encode_end(const TransferMetadata& metadata) const;
};

std::uint32_t crc32_ieee(const std::uint8_t* data, std::size_t size);
std::uint32_t crc32_ieee(const Bytes& payload);

// Big-endian fields; a value that does not fit is rejected, never truncated.
void put_u8(Bytes& out, std::int64_t value);
void put_u16(Bytes& out, std::int64_t value);
void put_u32(Bytes& out, std::int64_t value);
void put_u64(Bytes& out, std::uint64_t value);
Bytes u16(std::int64_t value);
Bytes u32(std::int64_t value);
Bytes u64(std::uint64_t value);

// The whole packet: header followed by the payload.
Bytes make_packet(int packet_type, const Bytes& transfer_id, std::int64_t block_index,
                  std::int64_t shard_index, std::int64_t flags, const std::uint8_t* payload,
                  std::size_t size);
Bytes make_packet(int packet_type, const Bytes& transfer_id, std::int64_t block_index,
                  std::int64_t shard_index, std::int64_t flags, const Bytes& payload);

// UTF-8 text preceded by its byte length as 16 bits.
Bytes lp_string(std::string_view value);
// 32 digest bytes from 32 raw bytes or from hex text (either case).
Bytes sha_bytes(const Bytes& raw);
Bytes sha_bytes(std::string_view hex);

ParsedHeader parse_header(const Bytes& packet);
ParsedHeader parse_header(const std::uint8_t* data, std::size_t size);

}  // namespace tarnfold

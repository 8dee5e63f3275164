// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/protocol_v2_reader.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/utils/hash_utils.h"

namespace tarnfold {

namespace {

// Turns the bytes of one packet into a START, shard or END record. read_packet has parse_header
// check the framing, then hands the header to the reader for its type, which checks the values and
// moves the identifier, and for shards the payload, into the record. FieldReader consumes START
// and END payloads in the order the encoder wrote them, so both sides have to change together. The
// first check that fails throws, so a caller never gets a partly filled record.
constexpr std::size_t SHA_SIZE = 32;
constexpr std::size_t END_PAYLOAD_SIZE = SHA_SIZE + 4;

// Walks a payload field by field; running past its end is a truncated packet.
class FieldReader {
public:
    // Keeps a reference to the payload, which must outlive the reader and not be moved from while
    // fields are being read.
    FieldReader(const Bytes& payload, const char* truncated) : payload_(payload), truncated_(truncated) {}

    // Big-endian; widths above 8 would push the first bytes out of the result.
    std::uint64_t number(std::size_t width)
    {
        const std::uint8_t* p = take(width);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
        return value;
    }

    // A zero length is valid and gives an empty string, even at the very end of the payload. The
    // bytes are not checked to be UTF-8.
    std::string text()
    {
        const auto length = static_cast<std::size_t>(number(2));
        const std::uint8_t* p = take(length);
        return std::string(reinterpret_cast<const char*>(p), length);
    }

    // Giving every digest the same letter case lets the receiver compare digests as plain strings.
    std::string sha256() { return to_hex_upper(take(SHA_SIZE), SHA_SIZE); }

    bool at_end() const { return offset_ == payload_.size(); }

private:
    const std::uint8_t* take(std::size_t width)
    {
        // offset_ never passes the payload size, so the subtraction cannot wrap. Comparing against
        // the remainder also avoids overflow in offset_ + width.
        if (payload_.size() - offset_ < width) throw std::invalid_argument(truncated_);
        const std::uint8_t* p = payload_.data() + offset_;
        offset_ += width;
        return p;
    }

    const Bytes& payload_;
    const char* truncated_;
    std::size_t offset_ = 0;
};

// Blocks a file of `size` bytes takes; an empty file still has one.
std::uint64_t blocks_for_size(std::uint64_t size)
{
    constexpr auto block = static_cast<std::uint64_t>(DATA_SHARDS) * SHARD_SIZE;
    if (size == 0) return 1;
    // Rounds up without adding to size, which could overflow near the 64-bit limit. A size of
    // exactly one block gives 1 + 0, one byte more gives 1 + 1.
    return size / block + (size % block != 0 ? 1 : 0);
}

// START and END packets concern the whole transfer, and the encoder writes zeros in these three
// fields.
void check_control_header(const ParsedHeader& header)
{
    if (header.block_index != 0 || header.shard_index != 0 || header.flags != 0) {
        throw std::invalid_argument("campos de cabecera no nulos");
    }
}

// Reads all fields first, in the order of encode_start, and judges them afterwards, so a short
// payload is reported as truncated before any value is questioned.
StartPacket read_start(ParsedHeader& header)
{
    check_control_header(header);
    FieldReader in(header.payload, "START truncado");
    StartPacket start;
    TransferMetadata& m = start.metadata;
    m.transfer_id_bytes = std::move(header.transfer_id);
    m.original_filename = in.text();
    m.original_size = in.number(8);
    m.original_sha256 = in.sha256();
    m.transfer_filename = in.text();
    m.transfer_size = in.number(8);
    m.transfer_sha256 = in.sha256();
    const std::uint64_t compression = in.number(1);
    const std::uint64_t auto_extract = in.number(1);
    const std::uint64_t total_blocks = in.number(4);
    m.data_shards = static_cast<int>(in.number(1));
    m.parity_shards = static_cast<int>(in.number(1));
    m.max_parity = static_cast<int>(in.number(1));
    m.shard_size = static_cast<int>(in.number(2));
    // Leftover bytes mean that the payload has a different layout, even if every field could be
    // read.
    if (!in.at_end()) throw std::invalid_argument("START con bytes sobrantes");

    if (compression != COMPRESSION_NONE && compression != COMPRESSION_ZIP) {
        throw std::invalid_argument("compresión desconocida");
    }
    if (auto_extract > 1) throw std::invalid_argument("auto_extract inválido");
    // This system only ever codes blocks one way; anything else could not be
    // rebuilt with the same matrix and schedule.
    if (m.data_shards != DATA_SHARDS || m.parity_shards != PRIMARY_PARITY_SHARDS ||
        m.max_parity != MAX_PARITY_SHARDS || m.shard_size != SHARD_SIZE) {
        throw std::invalid_argument("parámetros de codificación no admitidos");
    }
    // The receiver derives offsets and missing shards from both numbers, so they must agree. A
    // size needing more blocks than 32 bits can count fails here too.
    if (total_blocks != blocks_for_size(m.transfer_size)) {
        throw std::invalid_argument("total_blocks no concuerda con el tamaño");
    }
    m.compression = static_cast<int>(compression);
    m.auto_extract = auto_extract == 1;
    m.total_blocks = static_cast<std::int64_t>(total_blocks);
    return start;
}

// Indexes below DATA_SHARDS are data and the rest parity; the flag has to say the same. The
// payload must be exactly SHARD_SIZE, which the receiver's fixed-size slots rely on.
ShardPacket read_shard(ParsedHeader& header, std::uint32_t crc)
{
    if (header.shard_index >= DATA_SHARDS + MAX_PARITY_SHARDS) {
        throw std::invalid_argument("índice de shard fuera de rango");
    }
    const bool parity = header.shard_index >= DATA_SHARDS;
    if (header.flags != (parity ? FLAG_PARITY : 0)) throw std::invalid_argument("flags de shard inválidos");
    if (header.payload.size() != static_cast<std::size_t>(SHARD_SIZE)) {
        throw std::invalid_argument("tamaño de shard inválido");
    }
    ShardPacket shard;
    shard.transfer_id = std::move(header.transfer_id);
    shard.block_index = header.block_index;
    shard.shard_index = header.shard_index;
    shard.parity = parity;
    shard.crc = crc;
    shard.data = std::move(header.payload);
    return shard;
}

// The exact length check makes both reads below succeed and leaves no byte unread. Nothing is
// compared with a START here; the receiver does that.
EndPacket read_end(ParsedHeader& header)
{
    check_control_header(header);
    if (header.payload.size() != END_PAYLOAD_SIZE) throw std::invalid_argument("longitud de END inválida");
    FieldReader in(header.payload, "longitud de END inválida");
    EndPacket end;
    end.transfer_id = std::move(header.transfer_id);
    end.primary = header.packet_type == TYPE_END_PRIMARY;
    end.transfer_sha256 = in.sha256();
    end.total_blocks = static_cast<std::int64_t>(in.number(4));
    if (end.total_blocks < 1) throw std::invalid_argument("total_blocks debe ser >= 1");
    return end;
}

}  // namespace

// parse_header throws for fewer than HEADER_SIZE bytes, which makes the direct read of bytes 16 to
// 19 valid. They are read again because ParsedHeader does not carry the CRC.
Packet read_packet(const std::uint8_t* data, std::size_t size)
{
    ParsedHeader header = parse_header(data, size);
    switch (header.packet_type) {
    case TYPE_START: return read_start(header);
    case TYPE_SHARD: {
        // parse_header checked that this is the CRC of the payload.
        const auto crc = static_cast<std::uint32_t>(data[16]) << 24 | static_cast<std::uint32_t>(data[17]) << 16 |
                         static_cast<std::uint32_t>(data[18]) << 8 | data[19];
        return read_shard(header, crc);
    }
    case TYPE_END_PRIMARY:
    case TYPE_END: return read_end(header);
    default: throw std::invalid_argument("tipo de paquete desconocido");
    }
}

Packet read_packet(const Bytes& packet)
{
    return read_packet(packet.data(), packet.size());
}

}  // namespace tarnfold

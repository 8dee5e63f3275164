// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/protocol_v2_encoder.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace tarnfold {

namespace {

// Builds version 2 packets and takes them apart again. The encoder methods lay out a payload with
// the big-endian put_ helpers and pass it to make_packet, which puts a header with length and CRC
// in front. parse_header reads the same fields back from fixed offsets, so a change to the header
// layout has to be made in both functions. No state is kept between calls, and bad input raises
// std::invalid_argument.
constexpr std::size_t MAX_PAYLOAD = 65535;

// Appends the low `width` bytes of the value, highest first; the cast drops whatever lies above
// each byte. put_be(out, 0x1234, 2) shifts by 8 and then by 0, appending 0x12 and 0x34. It checks
// no range, so the callers that take signed values run check_range first.
void put_be(Bytes& out, std::uint64_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Both ends are inclusive: for u8, 0 and 255 pass while -1 and 256 throw. The signed type matters,
// because a negative argument would otherwise arrive as a large positive one.
void check_range(std::int64_t value, std::int64_t max, const char* field)
{
    if (value < 0 || value > max) {
        throw std::invalid_argument(std::string("valor fuera de rango para ") + field + ": " +
                                    std::to_string(value));
    }
}

// Mirror of put_be; the caller must know that `width` bytes are readable. For 0x12, 0x34 the value
// goes from 0x12 to 0x1200 | 0x34 = 0x1234.
std::uint64_t read_be(const std::uint8_t* p, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Returns -1 for anything but a hexadecimal digit; sha_bytes rules that out before it combines
// digits.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append(Bytes& out, const Bytes& part)
{
    out.insert(out.end(), part.begin(), part.end());
}

// END_PRIMARY and END share this 36-byte payload, 32 digest bytes and a 4-byte block count; only
// the packet type tells them apart.
Bytes end_payload(const TransferMetadata& metadata)
{
    Bytes payload = sha_bytes(std::string_view(metadata.transfer_sha256));
    put_u32(payload, metadata.total_blocks);
    return payload;
}

}  // namespace

// Each zlib call continues from the previous result, so cutting the input into pieces does not
// change the checksum. Empty input skips the loop and yields 0, which is why a null pointer is
// acceptable when size is 0.
std::uint32_t crc32_ieee(const std::uint8_t* data, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; feed large inputs in pieces.
    while (size > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc & CRC32_MASK);
}

std::uint32_t crc32_ieee(const Bytes& payload)
{
    return crc32_ieee(payload.data(), payload.size());
}

void put_u8(Bytes& out, std::int64_t value)
{
    check_range(value, 0xFF, "u8");
    put_be(out, static_cast<std::uint64_t>(value), 1);
}

void put_u16(Bytes& out, std::int64_t value)
{
    check_range(value, 0xFFFF, "u16");
    put_be(out, static_cast<std::uint64_t>(value), 2);
}

void put_u32(Bytes& out, std::int64_t value)
{
    check_range(value, 0xFFFFFFFFLL, "u32");
    put_be(out, static_cast<std::uint64_t>(value), 4);
}

// Needs no range check, since every std::uint64_t fits in 8 bytes.
void put_u64(Bytes& out, std::uint64_t value)
{
    put_be(out, value, 8);
}

Bytes u16(std::int64_t value)
{
    Bytes out;
    put_u16(out, value);
    return out;
}

Bytes u32(std::int64_t value)
{
    Bytes out;
    put_u32(out, value);
    return out;
}

Bytes u64(std::uint64_t value)
{
    Bytes out;
    put_u64(out, value);
    return out;
}

// Header offsets: magic 0, version 2, type 3, transfer id 4, block 8, shard 12, flags 13, length
// 14, CRC 16, payload 20. The put_ helpers throw for a type, block, shard or flags value that does
// not fit its field, so no partial packet is returned.
Bytes make_packet(int packet_type, const Bytes& transfer_id, std::int64_t block_index,
                  std::int64_t shard_index, std::int64_t flags, const std::uint8_t* payload,
                  std::size_t size)
{
    // parse_header takes the identifier from bytes 4 to 7; another length would shift every later
    // field.
    if (transfer_id.size() != 4) throw std::invalid_argument("transfer_id debe tener 4 bytes");
    if (size > MAX_PAYLOAD) throw std::invalid_argument("payload demasiado grande");
    // The checksum covers the payload alone, not the header fields.
    const std::uint32_t crc = crc32_ieee(payload, size);
    Bytes out;
    out.reserve(HEADER_SIZE + size);
    out.insert(out.end(), MAGIC.begin(), MAGIC.end());
    put_u8(out, PROTOCOL_VERSION);
    put_u8(out, packet_type);
    append(out, transfer_id);
    put_u32(out, block_index);
    put_u8(out, shard_index);
    put_u8(out, flags);
    put_u16(out, static_cast<std::int64_t>(size));
    put_u32(out, crc);
    out.insert(out.end(), payload, payload + size);
    return out;
}

Bytes make_packet(int packet_type, const Bytes& transfer_id, std::int64_t block_index,
                  std::int64_t shard_index, std::int64_t flags, const Bytes& payload)
{
    return make_packet(packet_type, transfer_id, block_index, shard_index, flags, payload.data(),
                       payload.size());
}

// "abc" becomes 00 03 61 62 63. An empty string is valid and gives just the two zero length bytes.
Bytes lp_string(std::string_view value)
{
    if (value.size() > MAX_PAYLOAD) throw std::invalid_argument("cadena demasiado larga");
    Bytes out;
    out.reserve(2 + value.size());
    put_u16(out, static_cast<std::int64_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes sha_bytes(const Bytes& raw)
{
    if (raw.size() != 32) throw std::invalid_argument("SHA-256 raw debe tener 32 bytes");
    return raw;
}

// All characters are checked before any is converted, so hex_value cannot return -1 in the loop
// below. Two digits make one byte: "aF" gives 10 * 16 + 15 = 175.
Bytes sha_bytes(std::string_view hex)
{
    for (char c : hex) {
        if (hex_value(c) < 0) throw std::invalid_argument("SHA-256 hex no es hexadecimal");
    }
    if (hex.size() % 2 != 0) throw std::invalid_argument("SHA-256 hex no es hexadecimal");
    if (hex.size() != 64) throw std::invalid_argument("SHA-256 hex inválido");
    Bytes out(32);
    for (std::size_t i = 0; i < 32; ++i) {
        out[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    }
    return out;
}

// The field order is the format: read_start in the reader consumes exactly this sequence. The
// fixed fields take 95 bytes including both length prefixes, so names of 8 and 12 bytes give a
// payload of 115. Two long names can each pass lp_string and still be refused together by
// make_packet.
Bytes TarnfoldBinaryEncoder::encode_start(const TransferMetadata& m) const
{
    Bytes payload;
    append(payload, lp_string(m.original_filename));
    put_u64(payload, m.original_size);
    append(payload, sha_bytes(std::string_view(m.original_sha256)));
    append(payload, lp_string(m.transfer_filename));
    put_u64(payload, m.transfer_size);
    append(payload, sha_bytes(std::string_view(m.transfer_sha256)));
    put_u8(payload, m.compression);
    put_u8(payload, m.auto_extract ? 1 : 0);
    put_u32(payload, m.total_blocks);
    put_u8(payload, m.data_shards);
    put_u8(payload, m.parity_shards);
    put_u8(payload, m.max_parity);
    put_u16(payload, m.shard_size);
    return make_packet(TYPE_START, m.transfer_id_bytes, 0, 0, 0, payload);
}

// The flag follows the `parity` argument and is not derived from shard_index. The reader accepts
// the packet only if the flag is set exactly for indexes from DATA_SHARDS up, so callers must keep
// the two consistent.
Bytes TarnfoldBinaryEncoder::encode_shard(const Bytes& transfer_id, std::int64_t block_index,
                                          int shard_index, const std::uint8_t* payload,
                                          std::size_t size, bool parity) const
{
    return make_packet(TYPE_SHARD, transfer_id, block_index, shard_index, parity ? FLAG_PARITY : 0,
                       payload, size);
}

Bytes TarnfoldBinaryEncoder::encode_shard(const Bytes& transfer_id, std::int64_t block_index,
                                          int shard_index, const Bytes& payload, bool parity) const
{
    return encode_shard(transfer_id, block_index, shard_index, payload.data(), payload.size(), parity);
}

Bytes TarnfoldBinaryEncoder::encode_end_primary(const TransferMetadata& m) const
{
    return make_packet(TYPE_END_PRIMARY, m.transfer_id_bytes, 0, 0, 0, end_payload(m));
}

Bytes TarnfoldBinaryEncoder::encode_end(const TransferMetadata& m) const
{
    return make_packet(TYPE_END, m.transfer_id_bytes, 0, 0, 0, end_payload(m));
}

// Each check makes the next read valid: total size before the fixed offsets, payload length before
// the copy, and the CRC last, over the copied bytes. Whether the type is known and its fields make
// sense is left to read_packet.
ParsedHeader parse_header(const std::uint8_t* data, std::size_t size)
{
    if (size < static_cast<std::size_t>(HEADER_SIZE)) throw std::invalid_argument("paquete demasiado corto");
    if (data[0] != MAGIC[0] || data[1] != MAGIC[1]) throw std::invalid_argument("magic inválido");
    if (data[2] != PROTOCOL_VERSION) throw std::invalid_argument("versión inválida");
    ParsedHeader h;
    h.packet_type = data[3];
    h.transfer_id.assign(data + 4, data + 8);
    h.block_index = static_cast<std::uint32_t>(read_be(data + 8, 4));
    h.shard_index = data[12];
    h.flags = data[13];
    const std::size_t length = static_cast<std::size_t>(read_be(data + 14, 2));
    const auto crc = static_cast<std::uint32_t>(read_be(data + 16, 4));
    // Cannot wrap, because size was checked against HEADER_SIZE above. Bytes beyond the announced
    // payload are ignored: with length 10 and 15 bytes available, the first 10 are copied.
    const std::size_t available = size - HEADER_SIZE;
    if (available < length) throw std::invalid_argument("longitud de payload inválida");
    h.payload.assign(data + HEADER_SIZE, data + HEADER_SIZE + length);
    if (crc32_ieee(h.payload) != crc) throw std::invalid_argument("CRC32 inválido");
    return h;
}

ParsedHeader parse_header(const Bytes& packet)
{
    return parse_header(packet.data(), packet.size());
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/protocol_v2_reader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/bytes.h"
#include "support/worked_example.h"
#include "tarnfold/transfer/protocol_v2_encoder.h"

namespace tarnfold {
namespace {

using testing::concat;
using testing::EMPTY_SHA;
using testing::hex;
using testing::TID;

// Checks how read_packet turns bytes into a StartPacket, EndPacket or ShardPacket and when it
// refuses them. Worked packets written out by hand are read first, so that a mistake shared by
// encoder and reader would still show; packets from the encoder then test large and unusual
// values. The rejection table builds its packets with make_packet, which gives them a valid CRC,
// so nearly all of them reach the checks for their own type. The helper turns a refusal into its
// message, or a fixed text when the packet is accepted.
std::string error_of(const Bytes& packet)
{
    try {
        read_packet(packet);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no error>";
}

// The worked START of an empty empty.txt, written out byte by byte.
Bytes worked_start_payload()
{
    // With names of 9 bytes the sizes end before offsets 19 and 70, the hashes fill 19 to 50 and
    // 70 to 101, and the settings take 102 to 112. The name length shifts the rest, so the offsets
    // used further down hold for this name only.
    const Bytes name{'e', 'm', 'p', 't', 'y', '.', 't', 'x', 't'};
    return concat({hex("00 09"), name, Bytes(8, 0), hex(EMPTY_SHA), hex("00 09"), name, Bytes(8, 0), hex(EMPTY_SHA),
                   hex("00 00 00 00 00 01 18 04 0C 04 B0")});
}

TEST(ReadPacket, WorkedPacketsGiveTheirFields)
{
    const Bytes start = concat({hex("5A 56 02 01 A1 B2 C3 D4 00 00 00 00 00 00 00 71 4A 7F 94 4D"),
                                worked_start_payload()});
    // std::get throws when the packet was read as another kind, which fails the test without a
    // separate check.
    const TransferMetadata m = std::get<StartPacket>(read_packet(start)).metadata;
    EXPECT_EQ(m.transfer_id_bytes, TID);
    EXPECT_EQ(m.original_filename, "empty.txt");
    EXPECT_EQ(m.transfer_filename, "empty.txt");
    EXPECT_EQ(m.original_size, 0u);
    EXPECT_EQ(m.transfer_size, 0u);
    // Hashes come back as upper-case hex text although the packet carries 32 raw bytes.
    EXPECT_EQ(m.original_sha256, EMPTY_SHA);
    EXPECT_EQ(m.transfer_sha256, EMPTY_SHA);
    EXPECT_EQ(m.compression, COMPRESSION_NONE);
    EXPECT_FALSE(m.auto_extract);
    EXPECT_EQ(m.total_blocks, 1);
    EXPECT_EQ(m.data_shards, 24);
    EXPECT_EQ(m.parity_shards, 4);
    EXPECT_EQ(m.max_parity, 12);
    EXPECT_EQ(m.shard_size, 1200);

    const Bytes end =
        concat({hex("5A 56 02 04 A1 B2 C3 D4 00 00 00 00 00 00 00 24 50 DA 9D C3"), hex(EMPTY_SHA), hex("00 00 00 01")});
    Bytes end_primary = end;
    end_primary[3] = 0x03;
    // Both end packets are read into the same type, and the primary flag tells them apart from the
    // type byte.
    for (const Bytes& packet : {end, end_primary}) {
        const EndPacket e = std::get<EndPacket>(read_packet(packet));
        EXPECT_EQ(e.transfer_id, TID);
        EXPECT_EQ(e.primary, packet[3] == 0x03);
        EXPECT_EQ(e.transfer_sha256, EMPTY_SHA);
        EXPECT_EQ(e.total_blocks, 1);
    }

    const Bytes shard = concat({hex("5A 56 02 02 A1 B2 C3 D4 00 00 00 00 18 01 04 B0 0C 4E 4A 69"), Bytes(1200, 0)});
    const ShardPacket s = std::get<ShardPacket>(read_packet(shard));
    EXPECT_EQ(s.transfer_id, TID);
    EXPECT_EQ(s.block_index, 0u);
    EXPECT_EQ(s.shard_index, 24);
    EXPECT_TRUE(s.parity);
    // The CRC is kept from the header, so a caller has it without computing it again.
    EXPECT_EQ(s.crc, 0x0C4E4A69u);
    EXPECT_EQ(s.data, Bytes(1200, 0));
}

// Fields left unset keep the defaults of TransferMetadata, which have to pass the reader's check
// on coding parameters for this START to be accepted.
TEST(ReadPacket, GivesBackWhatTheEncoderWrote)
{
    TransferMetadata m;
    m.transfer_id_bytes = {0, 0xFF, 0x10, 0x7F};
    m.original_filename = "informe a\xC3\xB1o.pdf";
    // Larger than 32 bits can hold, so a size cut to four bytes would be noticed.
    m.original_size = 5'000'000'000ULL;
    m.original_sha256 = std::string(64, 'A');
    m.transfer_filename = "tarnfold_informe a\xC3\xB1o.pdf.zip";
    // 70,000 full blocks of 28,800 bytes and one byte more need 70,001 blocks. The block count set
    // below has to agree, or the reader would refuse the START.
    m.transfer_size = 28'800ULL * 70'000 + 1;
    // Lower case going in; the same digits are expected back in upper case.
    m.transfer_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    m.compression = COMPRESSION_ZIP;
    m.auto_extract = true;
    m.total_blocks = 70'001;
    const TarnfoldBinaryEncoder encoder;

    Bytes start = encoder.encode_start(m);
    start.insert(start.end(), {9, 9});  // a code may carry bytes after the packet
    const TransferMetadata read = std::get<StartPacket>(read_packet(start)).metadata;
    EXPECT_EQ(read.transfer_id_bytes, m.transfer_id_bytes);
    EXPECT_EQ(read.original_filename, m.original_filename);
    EXPECT_EQ(read.original_size, m.original_size);
    EXPECT_EQ(read.original_sha256, m.original_sha256);
    EXPECT_EQ(read.transfer_filename, m.transfer_filename);
    EXPECT_EQ(read.transfer_size, m.transfer_size);
    EXPECT_EQ(read.transfer_sha256, "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(read.compression, COMPRESSION_ZIP);
    EXPECT_TRUE(read.auto_extract);
    EXPECT_EQ(read.total_blocks, 70'001);

    Bytes data(1200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    // The reader sees a shard without its START, so it cannot know the block count and takes even
    // the highest block index.
    const ShardPacket s =
        std::get<ShardPacket>(read_packet(encoder.encode_shard(m.transfer_id_bytes, 0xFFFFFFFFLL, 7, data, false)));
    EXPECT_EQ(s.block_index, 0xFFFFFFFFu);
    EXPECT_EQ(s.shard_index, 7);
    EXPECT_FALSE(s.parity);
    EXPECT_EQ(s.crc, crc32_ieee(data));
    EXPECT_EQ(s.data, data);
}

// A START payload of the worked example with one byte replaced; offsets
// follow the field table for two names of 9 bytes.
Bytes start_with(std::size_t offset, std::uint8_t value)
{
    Bytes payload = worked_start_payload();
    payload[offset] = value;
    // make_packet computes the CRC over the changed payload. Without that the header check would
    // fail first and the field would not be looked at.
    return make_packet(TYPE_START, TID, 0, 0, 0, payload);
}

// Each case breaks one rule, so its message shows which check refused it. A case that broke two
// would depend on the order of the checks.
TEST(ReadPacket, RejectsPacketsThatDoNotMakeSenseForTheirType)
{
    const Bytes payload = worked_start_payload();
    Bytes longer = payload;
    longer.push_back(0);
    const Bytes zeros(1200, 0);
    const Bytes end_payload = concat({hex(EMPTY_SHA), hex("00 00 00 01")});
    Bytes bad_crc = make_packet(TYPE_SHARD, TID, 0, 3, 0, zeros);
    // Byte 19 is the last byte of the CRC in the header, so the payload itself stays intact.
    bad_crc[19] ^= 1;

    // A file of 28,801 bytes takes two blocks; 28,800 bytes take one.
    Bytes size_28801 = payload;
    Bytes size_28800 = payload;
    // Sizes take 8 bytes, high byte first, so the last two hold the whole number here: 0x7081 is
    // 28,801 and 0x7080 is 28,800. Both the original and the transfer size are changed.
    for (const std::size_t at : {19u, 70u}) {  // the two sizes end before these offsets
        size_28801[at - 2] = 0x70;
        size_28801[at - 1] = 0x81;
        size_28800[at - 2] = 0x70;
        size_28800[at - 1] = 0x80;
    }

    struct Case {
        const char* name;
        Bytes packet;
        const char* message;
    };
    // Offsets point at the low byte of a field: 107 for the block count, 112 for the shard size,
    // where 0xB1 after 0x04 gives 1201. An empty file takes exactly one block, so 0 and 2 are both
    // refused. Shards 0 to 23 must come without the parity flag and 24 to 35 with it, which makes
    // 36 the first index out of range. A name that states 9 bytes when one follows must be refused
    // before reading past the payload.
    const Case cases[] = {
        {"type 9", make_packet(9, TID, 0, 0, 0, payload), "tipo de paquete desconocido"},
        {"START cut short", make_packet(TYPE_START, TID, 0, 0, 0, Bytes(payload.begin(), payload.end() - 1)),
         "START truncado"},
        {"START name longer than the payload", make_packet(TYPE_START, TID, 0, 0, 0, hex("00 09 41")),
         "START truncado"},
        {"START with a byte more", make_packet(TYPE_START, TID, 0, 0, 0, longer), "START con bytes sobrantes"},
        {"START in block 1", make_packet(TYPE_START, TID, 1, 0, 0, payload), "campos de cabecera no nulos"},
        {"START with flags", make_packet(TYPE_START, TID, 0, 0, 1, payload), "campos de cabecera no nulos"},
        {"compression 2", start_with(102, 2), "compresión desconocida"},
        {"auto-extract 2", start_with(103, 2), "auto_extract inválido"},
        {"0 blocks", start_with(107, 0), "total_blocks no concuerda con el tamaño"},
        {"2 blocks for nothing", start_with(107, 2), "total_blocks no concuerda con el tamaño"},
        {"16 data shards", start_with(108, 16), "parámetros de codificación no admitidos"},
        {"2 primary parity", start_with(109, 2), "parámetros de codificación no admitidos"},
        {"8 parity", start_with(110, 8), "parámetros de codificación no admitidos"},
        {"shard size 1201", start_with(112, 0xB1), "parámetros de codificación no admitidos"},
        {"28,801 bytes in 1 block", make_packet(TYPE_START, TID, 0, 0, 0, size_28801),
         "total_blocks no concuerda con el tamaño"},
        {"shard 36", make_packet(TYPE_SHARD, TID, 0, 36, 1, zeros), "índice de shard fuera de rango"},
        {"parity without its flag", make_packet(TYPE_SHARD, TID, 0, 24, 0, zeros), "flags de shard inválidos"},
        {"data with the parity flag", make_packet(TYPE_SHARD, TID, 0, 23, 1, zeros), "flags de shard inválidos"},
        {"unknown flag bit", make_packet(TYPE_SHARD, TID, 0, 3, 2, zeros), "flags de shard inválidos"},
        {"shard of 1199 bytes", make_packet(TYPE_SHARD, TID, 0, 3, 0, Bytes(1199, 0)), "tamaño de shard inválido"},
        {"shard of 1201 bytes", make_packet(TYPE_SHARD, TID, 0, 3, 0, Bytes(1201, 0)), "tamaño de shard inválido"},
        {"END of 35 bytes", make_packet(TYPE_END, TID, 0, 0, 0, Bytes(end_payload.begin(), end_payload.end() - 1)),
         "longitud de END inválida"},
        {"END in block 2", make_packet(TYPE_END_PRIMARY, TID, 2, 0, 0, end_payload), "campos de cabecera no nulos"},
        {"END of 0 blocks", make_packet(TYPE_END, TID, 0, 0, 0, concat({hex(EMPTY_SHA), Bytes(4, 0)})),
         "total_blocks debe ser >= 1"},
        {"header errors pass through", bad_crc, "CRC32 inválido"},
        {"too short", Bytes(19, 0x5A), "paquete demasiado corto"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.packet), c.message) << c.name;
    }
    // The counterpart to the 28,801-byte case: a file that fills its block exactly is accepted,
    // which pins the limit from both sides.
    EXPECT_EQ(error_of(make_packet(TYPE_START, TID, 0, 0, 0, size_28800)), "<no error>");
}

}  // namespace
}  // namespace tarnfold

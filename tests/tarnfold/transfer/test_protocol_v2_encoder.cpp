// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/protocol_v2_encoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/bytes.h"
#include "support/worked_example.h"

namespace tarnfold {
namespace {

using testing::concat;
using testing::EMPTY_SHA;
using testing::empty_txt;
using testing::hex;
using testing::TID;

// Pins the bytes that the encoder writes and the checks that parse_header makes on them. Whole
// packets are compared with worked examples, then packets of each kind go through parse_header and
// must give their fields back. Damaged or oversized input is run through the error helper, which
// turns the expected exception into its message so that a test can compare text. Those messages
// also show the order of the checks: length, then magic and version, then payload length, and the
// CRC after that.
template <typename F>
std::string error_of(F&& f)
{
    try {
        // Another exception type is not caught and fails the test, so a match also proves that
        // std::invalid_argument was thrown.
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // Differs from the messages tested here, so EXPECT_NE against it means that some
    // std::invalid_argument was thrown, whatever its text.
    return "<no error>";
}

// 0xCBF43926 is the well-known check value of the IEEE CRC-32 for these nine digits, and empty
// input gives 0.
TEST(Crc32, KnownValues)
{
    const std::string digits = "123456789";
    EXPECT_EQ(crc32_ieee(Bytes(digits.begin(), digits.end())), 0xCBF43926u);
    EXPECT_EQ(crc32_ieee(Bytes{}), 0u);
}

// The payload is a 32-byte SHA-256 and a 4-byte block count, 36 bytes or 0x24 in the length field.
TEST(WorkedPackets, EndAndEndPrimary)
{
    const Bytes sha = hex(EMPTY_SHA);
    const Bytes expected_end =
        concat({hex("5A 56 02 04 A1 B2 C3 D4 00 00 00 00 00 00 00 24 50 DA 9D C3"), sha, hex("00 00 00 01")});
    TarnfoldBinaryEncoder encoder;
    EXPECT_EQ(encoder.encode_end(empty_txt()), expected_end);

    Bytes expected_primary = expected_end;
    // END_PRIMARY differs from END in the type byte alone. The CRC bytes stay as they are because
    // the CRC covers the payload and not the header.
    expected_primary[3] = 0x03;
    EXPECT_EQ(encoder.encode_end_primary(empty_txt()), expected_primary);
}

// The payload holds two names with 2-byte lengths, each followed by an 8-byte size and a 32-byte
// hash, then 11 bytes of settings: 2 * (2 + 9 + 8 + 32) + 11 = 113, or 0x71. The 20-byte header
// brings the packet to 133.
TEST(WorkedPackets, Start)
{
    const Bytes sha = hex(EMPTY_SHA);
    const Bytes name{'e', 'm', 'p', 't', 'y', '.', 't', 'x', 't'};
    const Bytes expected = concat({hex("5A 56 02 01 A1 B2 C3 D4 00 00 00 00 00 00 00 71 4A 7F 94 4D"),
                                   hex("00 09"), name, Bytes(8, 0), sha, hex("00 09"), name, Bytes(8, 0),
                                   sha, hex("00 00 00 00 00 01 18 04 0C 04 B0")});
    const Bytes packet = TarnfoldBinaryEncoder().encode_start(empty_txt());
    EXPECT_EQ(packet.size(), 133u);
    EXPECT_EQ(packet, expected);
}

// Numbers are written high byte first: 0x18 is shard 24, the byte after it the parity flag, and 04
// B0 the payload length 1200.
TEST(WorkedPackets, ParityShard24)
{
    const Bytes packet = TarnfoldBinaryEncoder().encode_shard(TID, 0, 24, Bytes(1200, 0), true);
    ASSERT_EQ(packet.size(), 1220u);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 20),
              hex("5A 56 02 02 A1 B2 C3 D4 00 00 00 00 18 01 04 B0 0C 4E 4A 69"));
    EXPECT_EQ(Bytes(packet.begin() + 20, packet.end()), Bytes(1200, 0));
}

TEST(ParseHeader, RoundTripsEveryPacketKind)
{
    TarnfoldBinaryEncoder encoder;
    Bytes shard(1200);
    // The product wraps at 256, which gives a varied pattern that would show shifted or swapped
    // bytes.
    for (std::size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<std::uint8_t>(i * 7);
    struct Case {
        Bytes packet;
        int type;
        std::uint32_t block;
        int shard;
        int flags;
        std::size_t payload_size;
    };
    // Block 70000 needs more than 16 bits and 0xFFFFFFFF is the largest that 32 bits hold. Shard
    // 35 is the last index of 24 data and 12 parity shards.
    const Case cases[] = {
        {encoder.encode_start(empty_txt()), TYPE_START, 0, 0, 0, 113},
        {encoder.encode_end(empty_txt()), TYPE_END, 0, 0, 0, 36},
        {encoder.encode_end_primary(empty_txt()), TYPE_END_PRIMARY, 0, 0, 0, 36},
        {encoder.encode_shard(TID, 70000, 3, shard, false), TYPE_SHARD, 70000, 3, 0, 1200},
        {encoder.encode_shard(TID, 0xFFFFFFFFLL, 35, shard, true), TYPE_SHARD, 0xFFFFFFFFu, 35, 1, 1200},
    };
    for (const auto& c : cases) {
        const ParsedHeader h = parse_header(c.packet);
        EXPECT_EQ(h.packet_type, c.type);
        EXPECT_EQ(h.transfer_id, TID);
        EXPECT_EQ(h.block_index, c.block);
        EXPECT_EQ(h.shard_index, c.shard);
        EXPECT_EQ(h.flags, c.flags);
        EXPECT_EQ(h.payload, Bytes(c.packet.begin() + HEADER_SIZE, c.packet.end()));
        EXPECT_EQ(h.payload.size(), c.payload_size);

        Bytes longer = c.packet;
        longer.insert(longer.end(), {1, 2, 3});
        EXPECT_EQ(parse_header(longer).payload, h.payload) << "appended bytes are ignored";

        // One byte missing is reported as a wrong length and not as a CRC error, since the payload
        // has to be there in full before its CRC can be computed.
        Bytes shorter(c.packet.begin(), c.packet.end() - 1);
        EXPECT_EQ(error_of([&] { parse_header(shorter); }), "longitud de payload inválida");
    }
}

// A CRC-32 detects any single flipped bit, so all 113 * 8 = 904 cases must fail. The loop starts
// after the header because the CRC does not cover it.
TEST(ParseHeader, EveryPayloadBitFlipFailsTheCrc)
{
    const Bytes packet = TarnfoldBinaryEncoder().encode_start(empty_txt());
    for (std::size_t byte = HEADER_SIZE; byte < packet.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = packet;
            damaged[byte] ^= static_cast<std::uint8_t>(1 << bit);
            ASSERT_EQ(error_of([&] { parse_header(damaged); }), "CRC32 inválido") << byte << ":" << bit;
        }
    }
}

TEST(ParseHeader, RejectsBadHeaders)
{
    const Bytes good = TarnfoldBinaryEncoder().encode_end(empty_txt());
    Bytes bad_magic = good;
    bad_magic[1] = 'W';
    Bytes bad_version = good;
    bad_version[2] = 1;
    // 19 bytes that do not even start with the magic: length is checked first.
    const Bytes short_garbage(19, 0xFF);
    struct Case {
        const char* name;
        Bytes packet;
        const char* message;
    };
    // The last case has the 20 bytes of a full header, so it passes the first length check and
    // fails on the 36 payload bytes its header promises.
    const Case cases[] = {
        {"empty", {}, "paquete demasiado corto"},
        {"19 bytes", short_garbage, "paquete demasiado corto"},
        {"magic", bad_magic, "magic inválido"},
        {"version", bad_version, "versión inválida"},
        {"header only, payload missing", Bytes(good.begin(), good.begin() + 20), "longitud de payload inválida"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { parse_header(c.packet); }), c.message) << c.name;
    }
}

// parse_header leaves the type to its caller; read_packet is the one that turns type 9 away.
TEST(ParseHeader, UnknownTypeIsReportedNotRejected)
{
    const Bytes packet = make_packet(9, TID, 0, 0, 0, Bytes{1, 2, 3});
    EXPECT_EQ(parse_header(packet).packet_type, 9);
}

// The n with tilde takes two bytes, so seven characters count as 8. The 2-byte length in front
// makes 10.
TEST(Fields, NamesAreCountedInUtf8Bytes)
{
    const Bytes field = lp_string("a\xC3\xB1o.txt");  // año.txt
    EXPECT_EQ(field[0], 0);
    EXPECT_EQ(field[1], 8);
    EXPECT_EQ(field.size(), 10u);
}

// A name of 65,535 bytes fits its own 2-byte length, but the fields around it push the payload
// over 65,535, so the packet is refused. One byte more already fails at the name itself, with
// another message.
TEST(Fields, NameLengthLimits)
{
    TransferMetadata m = empty_txt();
    m.original_filename = std::string(65535, 'a');
    EXPECT_EQ(lp_string(m.original_filename).size(), 65537u);
    EXPECT_EQ(error_of([&] { TarnfoldBinaryEncoder().encode_start(m); }), "payload demasiado grande");

    m.original_filename = std::string(65536, 'a');
    EXPECT_EQ(error_of([&] { TarnfoldBinaryEncoder().encode_start(m); }), "cadena demasiado larga");
}

TEST(Fields, ShaAcceptsRawAndHexOfEitherCase)
{
    const Bytes upper = sha_bytes(std::string_view(EMPTY_SHA));
    std::string lower = EMPTY_SHA;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(sha_bytes(std::string_view(lower)), upper);
    EXPECT_EQ(sha_bytes(upper), upper);

    EXPECT_EQ(error_of([] { sha_bytes(Bytes(31, 0)); }), "SHA-256 raw debe tener 32 bytes");
    EXPECT_EQ(error_of([] { sha_bytes(std::string_view("ABCD")); }), "SHA-256 hex inválido");
    // 66 digits are valid hex of an even count but make 33 bytes. The temporary string lives until
    // the call returns, so the view stays valid.
    EXPECT_EQ(error_of([] { sha_bytes(std::string_view(std::string(66, 'A'))); }), "SHA-256 hex inválido");
    // The length is right and the digits are not; the wording of this error is left open.
    EXPECT_NE(error_of([] { sha_bytes(std::string_view(std::string(64, 'G'))); }), "<no error>");
}

// Fields are encoded in payload order, and the original hash comes before the transfer name. Both
// are wrong here, and the hash gives the message.
TEST(Fields, FirstFailingFieldDecidesTheMessage)
{
    TransferMetadata m = empty_txt();
    m.original_sha256 = "ABCD";
    m.transfer_filename = std::string(70000, 'x');
    EXPECT_EQ(error_of([&] { TarnfoldBinaryEncoder().encode_start(m); }), "SHA-256 hex inválido");
}

// Cutting these values to their field width would yield other valid-looking numbers: 300 data
// shards would become 44, 2^32 blocks would become 0 and block -1 would become 0xFFFFFFFF. An
// exception is required instead.
TEST(Fields, ValuesThatDoNotFitAreRejectedNotTruncated)
{
    TarnfoldBinaryEncoder encoder;
    const Bytes shard(10, 1);
    // Changes one field of a valid START, so a failure can come from that field alone.
    const auto start_with = [&](auto change) {
        TransferMetadata m = empty_txt();
        change(m);
        return error_of([&] { encoder.encode_start(m); });
    };
    EXPECT_NE(start_with([](TransferMetadata& m) { m.compression = 256; }), "<no error>");
    EXPECT_NE(start_with([](TransferMetadata& m) { m.total_blocks = 0x100000000LL; }), "<no error>");
    EXPECT_NE(start_with([](TransferMetadata& m) { m.data_shards = 300; }), "<no error>");
    EXPECT_NE(start_with([](TransferMetadata& m) { m.shard_size = 65536; }), "<no error>");
    EXPECT_NE(error_of([&] { encoder.encode_shard(TID, 0x100000000LL, 0, shard, false); }), "<no error>");
    EXPECT_NE(error_of([&] { encoder.encode_shard(TID, 0, 256, shard, false); }), "<no error>");
    EXPECT_NE(error_of([&] { encoder.encode_shard(TID, -1, 0, shard, false); }), "<no error>");
}

TEST(Header, TransferIdAndPayloadLimits)
{
    EXPECT_EQ(error_of([] { make_packet(TYPE_SHARD, Bytes{1, 2, 3}, 0, 0, 0, Bytes{}); }),
              "transfer_id debe tener 4 bytes");
    EXPECT_EQ(error_of([] { make_packet(TYPE_SHARD, TID, 0, 0, 0, Bytes(65536, 0)); }),
              "payload demasiado grande");
    // The largest payload that the 2-byte length can state: 65,535 bytes plus the 20-byte header.
    EXPECT_EQ(make_packet(TYPE_SHARD, TID, 0, 0, 0, Bytes(65535, 0)).size(), 65555u);
}

}  // namespace
}  // namespace tarnfold

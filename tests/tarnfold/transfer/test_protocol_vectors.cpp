// SPDX-License-Identifier: AGPL-3.0-or-later
// The streams and constants both receivers are held to: the web receiver's
// tests run the same files (tests/vectors) through its own core.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "tarnfold/constants.h"
#include "tarnfold/transfer/frame_scheduler.h"
#include "tarnfold/transfer/receiver.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;

// Replays recorded packet streams through a Receiver and compares the outcome with the one listed
// for each, then compares the protocol constants with a shared list. vectors() supplies the
// expected values and read_stream() the packets, both from the folder the POLLENWICK_VECTORS_DIR
// macro names. Neither helper reports a file it cannot open: it returns no data, and the tests
// assert that they got some.
nlohmann::json vectors(const std::string& name)
{
    std::ifstream in(fs::path(POLLENWICK_VECTORS_DIR) / name);
    // A null value survives the lookup the callers make next: indexing it by a key yields null
    // again, which counts as empty.
    if (!in) return {};
    return nlohmann::json::parse(in);
}

// Each packet a 16-bit big-endian length and its bytes.
std::vector<Bytes> read_stream(const std::string& name)
{
    std::ifstream in(fs::path(POLLENWICK_VECTORS_DIR) / "streams" / (name + ".packets"), std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<Bytes> packets;
    // Goes on while a whole length prefix is left, so an empty file gives no packets. Bytes 01 2C
    // mean length 300, which puts the next prefix 302 bytes further on.
    for (std::size_t at = 0; at + 2 <= bytes.size();) {
        const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    return packets;
}

TEST(ProtocolVectors, EveryStreamEndsAsBothReceiversAgree)
{
    const nlohmann::json streams = vectors("streams.json")["streams"];
    ASSERT_FALSE(streams.empty());
    for (const auto& v : streams) {
        const std::string name = v["stream"];
        SCOPED_TRACE(name);
        const std::vector<Bytes> packets = read_stream(name);
        ASSERT_FALSE(packets.empty());
        testing::TempDir work;
        Receiver receiver(work.path());
        // An entry may stop its stream early with "take"; without it every packet is pushed.
        const std::size_t take = v.value("take", packets.size());
        for (std::size_t i = 0; i < take && i < packets.size(); ++i) receiver.push(packets[i]);
        // Failure is asked for first, so it takes precedence over completeness.
        const std::string status = receiver.failed() ? "failed" : receiver.complete() ? "complete" : "incomplete";
        ASSERT_EQ(status, v["status"].get<std::string>()) << (receiver.failed() ? receiver.failure() : "");
        if (status == "failed") {
            // The reasons the web core names: the room, else a conflict.
            EXPECT_EQ(receiver.too_large() ? "tooLarge" : "conflict", v["reason"].get<std::string>());
        }
        // finish() is meant for a complete receiver; the other outcomes end here.
        if (status != "complete") continue;
        const ReceivedFile file = receiver.finish();
        EXPECT_EQ(file.name, v["name"].get<std::string>());
        EXPECT_EQ(file.size, v["size"].get<std::uint64_t>());
        EXPECT_EQ(file.sha256, v["sha256"].get<std::string>());
        EXPECT_EQ(file.extracted, v["extracted"].get<bool>());
    }
}

TEST(ProtocolVectors, TheConstantsAreThePhones)
{
    const nlohmann::json c = vectors("constants.json")["constants"];
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c["MAGIC"], std::string(MAGIC.begin(), MAGIC.end()));
    const std::pair<const char*, int> ours[] = {
        {"PROTOCOL_VERSION", PROTOCOL_VERSION},
        {"HEADER_SIZE", HEADER_SIZE},
        {"TYPE_START", TYPE_START},
        {"TYPE_SHARD", TYPE_SHARD},
        {"TYPE_END_PRIMARY", TYPE_END_PRIMARY},
        {"TYPE_END", TYPE_END},
        {"FLAG_PARITY", FLAG_PARITY},
        {"DATA_SHARDS", DATA_SHARDS},
        {"PRIMARY_PARITY_SHARDS", PRIMARY_PARITY_SHARDS},
        {"MAX_PARITY_SHARDS", MAX_PARITY_SHARDS},
        {"SHARD_SIZE", SHARD_SIZE},
        {"COMPRESSION_NONE", COMPRESSION_NONE},
        {"COMPRESSION_ZIP", COMPRESSION_ZIP},
        {"QR_PER_FRAME", QR_PER_FRAME},
        {"START_FRAME_MS", START_FRAME_MS},
        {"END_FRAME_MS", END_FRAME_MS},
        {"OPENING_BURST_FRAMES", OPENING_BURST_FRAMES},
        {"CLOSING_USEFUL_FRAMES", CLOSING_USEFUL_FRAMES},
        {"CLOSING_PARITY_FRAMES", CLOSING_PARITY_FRAMES},
    };
    // The 19 pairs and MAGIC make 20. A constant added to the shared file alone breaks this count,
    // and one renamed there falls back to -1 in the loop below.
    EXPECT_EQ(c.size(), std::size(ours) + 1) << "every constant of the file is checked";
    for (const auto& [name, value] : ours) EXPECT_EQ(c.value(name, -1), value) << name;
}

}  // namespace
}  // namespace tarnfold

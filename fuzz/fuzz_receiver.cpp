// SPDX-License-Identifier: AGPL-3.0-or-later
// Arbitrary packets into the receiving core. The input is a list of
// records: one control byte, a 16-bit length and that many bytes. Control
// bit 0 rewrites the record's header CRC so that damaged payloads still get
// past the checksum, bit 1 puts a valid magic and version in front.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <QLoggingCategory>
#include <QString>

#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/transfer/receiver.h"
#include "tarnfold/utils/temp_dirs.h"

using namespace tarnfold;

namespace {

// Removed at exit, so replaying the corpus in the suite leaves nothing behind.
const std::filesystem::path& work_dir()
{
    static const TempFolder dir("tarnfold_fuzz_");
    return dir.path();
}

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnfold.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Receiver receiver(work_dir());
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(size - at - 3, static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2]);
        Bytes packet(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        if ((control & 2) && packet.size() >= 3) {
            packet[0] = MAGIC[0];
            packet[1] = MAGIC[1];
            packet[2] = PROTOCOL_VERSION;
        }
        if ((control & 1) && packet.size() >= static_cast<std::size_t>(HEADER_SIZE)) {
            const std::size_t declared = static_cast<std::size_t>(packet[14]) << 8 | packet[15];
            const std::size_t available = std::min(declared, packet.size() - HEADER_SIZE);
            const std::uint32_t crc = crc32_ieee(packet.data() + HEADER_SIZE, available);
            for (int i = 0; i < 4; ++i) packet[16 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        receiver.push(packet);
        if (receiver.failed()) return 0;  // nothing more is taken in
        check(receiver.shards_missing() >= 0);
        check(receiver.blocks_complete() <= receiver.total_blocks());
        check(receiver.complete() == (receiver.has_start() && receiver.shards_missing() == 0));
    }
    const std::vector<ShortBlock> short_blocks = receiver.short_blocks(64);
    for (const ShortBlock& b : short_blocks) check(b.shards_short > 0 && b.shards_short <= DATA_SHARDS);
    check(short_blocks.empty() == (receiver.blocks_complete() == receiver.total_blocks()));
    if (receiver.complete()) {
        try {
            const ReceivedFile file = receiver.finish();
            std::filesystem::remove(file.path);
        } catch (const ReceiveError&) {
        }
    }
    return 0;
}

// SPDX-License-Identifier: AGPL-3.0-or-later
// Any bytes into the packet reader: it either rejects them with an
// invalid-argument error or gives fields the encoder writes back into the
// very same packet.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <variant>

#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/transfer/protocol_v2_reader.h"

using namespace tarnfold;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Packet packet;
    try {
        packet = read_packet(data, size);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::size_t length = HEADER_SIZE + (static_cast<std::size_t>(data[14]) << 8 | data[15]);
    const Bytes original(data, data + length);
    const TarnfoldBinaryEncoder encoder;
    Bytes again;
    if (const auto* start = std::get_if<StartPacket>(&packet)) {
        again = encoder.encode_start(start->metadata);
    } else if (const auto* shard = std::get_if<ShardPacket>(&packet)) {
        again = encoder.encode_shard(shard->transfer_id, shard->block_index, shard->shard_index, shard->data,
                                     shard->parity);
    } else {
        const auto& end = std::get<EndPacket>(packet);
        TransferMetadata m;
        m.transfer_id_bytes = end.transfer_id;
        m.transfer_sha256 = end.transfer_sha256;
        m.total_blocks = end.total_blocks;
        again = end.primary ? encoder.encode_end_primary(m) : encoder.encode_end(m);
    }
    if (again != original) std::abort();
    return 0;
}

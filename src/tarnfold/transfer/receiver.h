// SPDX-License-Identifier: AGPL-3.0-or-later
// Rebuilds the file of one transfer from decoded code payloads, one packet
// at a time, and verifies it against what its START announced.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarnfold/constants.h"
#include "tarnfold/models/transfer_metadata.h"
#include "tarnfold/transfer/erasure_coding_service.h"

namespace tarnfold {

// The transfer contradicts itself or fails a check of the rebuilt file.
// Nothing of it may be kept.
class ReceiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// finish() was asked to stop before the file was ready.
class ReceiveInterrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one pushed packet did.
enum class PacketOutcome {
    Invalid,   // not a well-formed packet, or a block the transfer does not have
    Foreign,   // of another transfer than the one followed
    Early,     // held until the START of its transfer is seen
    Start,     // the START that fixed the transfer
    NewShard,  // a shard not known before
    Repeated,  // something already known, with the same bytes
    End,       // END_PRIMARY or END agreeing with START
    Conflict,  // contradicts what was received: the transfer has failed
    Ignored,   // arrived after the transfer failed
};

struct ReceiverCounts {
    std::int64_t packets = 0;
    std::int64_t invalid = 0;
    std::map<std::string, std::int64_t> invalid_reasons;
    std::int64_t foreign = 0;
    std::int64_t repeated = 0;
    std::int64_t new_shards = 0;
};

// A block not rebuilt yet and how many more distinct shards it needs.
struct ShortBlock {
    std::int64_t block = 0;
    int shards_short = 0;

    friend bool operator==(const ShortBlock&, const ShortBlock&) = default;
};

// The verified result, still inside the work folder.
struct ReceivedFile {
    std::filesystem::path path;
    std::string name;  // as announced, not yet made safe for a file system
    std::uint64_t size = 0;
    std::string sha256;
    bool extracted = false;  // taken out of the automatic ZIP
};

// Follows the transfer of the first valid START. Shards are kept in a spool
// file in the work folder until their block has DATA_SHARDS of them; the
// block is then decoded, written into place and its shards forgotten: a
// rebuilt block keeps one bit in memory and the CRC-32 of each of its shards
// in a checksums file, so memory holds little more than the blocks still
// being received. Repeated shards are compared by their CRC-32 (the
// packet's own checksum). Not thread-safe.
class Receiver {
public:
    // `work_dir` must exist; the receiver's files go there and, but for a
    // finished result, are removed with it.
    explicit Receiver(std::filesystem::path work_dir);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Throws only on file-system failures of the work folder.
    PacketOutcome push(const std::uint8_t* data, std::size_t size);
    PacketOutcome push(const Bytes& packet) { return push(packet.data(), packet.size()); }

    bool has_start() const { return has_start_; }
    // The followed transfer's START; only meaningful once has_start().
    const TransferMetadata& metadata() const { return metadata_; }
    std::string short_id() const;
    bool complete() const { return has_start_ && blocks_done_ == metadata_.total_blocks; }
    bool failed() const { return failure_.has_value(); }
    const std::string& failure() const;
    // The START announced more than the work folder's file system has room
    // for (the file, and the file it unpacks to): refused before any write,
    // and failed() too.
    bool too_large() const { return too_large_; }

    std::int64_t total_blocks() const { return has_start_ ? metadata_.total_blocks : 0; }
    std::int64_t blocks_complete() const { return blocks_done_; }
    // Distinct shards the unfinished blocks still need in all.
    std::int64_t shards_missing() const { return shards_missing_; }
    // The first `limit` blocks not rebuilt yet, in block order.
    std::vector<ShortBlock> short_blocks(std::size_t limit) const;
    const ReceiverCounts& counts() const { return counts_; }

    // Checks the rebuilt file against START (size, SHA-256) and, for an
    // automatic ZIP, extracts its one file and checks that too. Throws
    // ReceiveError when a check fails or the transfer failed earlier, and
    // std::logic_error when it is not complete. `stop` is asked between
    // pieces of the file read or unpacked: true throws ReceiveInterrupted,
    // leaving nothing but the rebuilt part.
    ReceivedFile finish(const std::function<bool()>& stop = {});

private:
    static constexpr int BLOCK_SHARDS = DATA_SHARDS + MAX_PARITY_SHARDS;
    static constexpr std::uint32_t NO_SLOT = 0xFFFFFFFFu;

    // A block being received. A block is rebuilt once DATA_SHARDS of its
    // shards are known, so it never stores more; a repeated shard is checked
    // against the bytes stored for it.
    struct BlockState {
        std::uint64_t present = 0;  // bit per shard: received or known to be zero
        int count = 0;              // bits set in `present`
        int stored = 0;             // received shards, in the order they came:
        std::array<std::uint8_t, DATA_SHARDS> shard{};  // which shard
        std::array<std::uint32_t, DATA_SHARDS> slot{};  // and its spool slot
    };
    struct EarlyShard {
        std::uint32_t crc = 0;
        std::uint32_t slot = NO_SLOT;
    };
    // What arrived of one transfer before any START.
    struct EarlyTransfer {
        std::map<std::pair<std::uint32_t, int>, EarlyShard> shards;
        std::int64_t packets = 0;
        std::optional<std::string> conflict;
        std::optional<std::pair<std::string, std::int64_t>> end;  // SHA-256 and blocks
    };
    struct Storage;

    PacketOutcome on_start(const TransferMetadata& start);
    PacketOutcome on_shard(const Bytes& transfer_id, std::uint32_t block, int shard, std::uint32_t crc,
                           const Bytes& bytes);
    PacketOutcome on_end(const Bytes& transfer_id, const std::string& sha256, std::int64_t total_blocks);
    PacketOutcome hold_early_shard(const Bytes& transfer_id, std::uint32_t block, int shard, std::uint32_t crc,
                                   const Bytes& bytes);
    // Stores `bytes` when the shard is new, or takes over an early `slot`.
    PacketOutcome accept_shard(std::uint32_t block, int shard, std::uint32_t crc, const Bytes* bytes,
                               std::uint32_t slot);
    BlockState& block_state(std::uint32_t block);
    bool rebuilt(std::uint32_t block) const { return block < rebuilt_.size() && rebuilt_[block]; }
    int zero_shards_of(std::int64_t block) const;
    std::uint32_t known_crc(const BlockState& state, int shard);
    void decode_block(std::uint32_t block, BlockState& state);
    PacketOutcome fail(std::string message);
    void replay_early();

    std::filesystem::path work_dir_;
    ErasureCodingService codec_;
    std::unique_ptr<Storage> storage_;
    bool has_start_ = false;
    TransferMetadata metadata_;
    std::unordered_map<std::uint32_t, BlockState> blocks_;  // blocks begun, not rebuilt
    std::vector<bool> rebuilt_;                             // a bit per block
    std::map<std::uint32_t, EarlyTransfer> early_;  // by transfer identifier
    std::int64_t blocks_done_ = 0;
    std::int64_t shards_missing_ = 0;
    std::optional<std::string> failure_;
    bool too_large_ = false;
    ReceiverCounts counts_;
    std::filesystem::path result_;
};

}  // namespace tarnfold

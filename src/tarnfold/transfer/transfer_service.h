// SPDX-License-Identifier: AGPL-3.0-or-later
// Builds a transfer from a payload file (hash, blocks, parity, shard files)
// and rebuilds its packets on demand during playback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tarnfold/constants.h"
#include "tarnfold/models/chunk.h"
#include "tarnfold/models/transfer.h"
#include "tarnfold/transfer/erasure_coding_service.h"
#include "tarnfold/transfer/frame_scheduler.h"
#include "tarnfold/transfer/protocol_v2_encoder.h"

namespace tarnfold {

// Building or reading a transfer failed; the message is shown to the user.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file was written to while it was read for a transfer: the TransferError
// that names it.
[[noreturn]] void throw_file_changed(const std::filesystem::path& path);

class TransferService {
public:
    explicit TransferService(int data_shards = DATA_SHARDS, int primary_parity = PRIMARY_PARITY_SHARDS,
                             int max_parity = MAX_PARITY_SHARDS, int shard_size = SHARD_SIZE);

    int data_shards() const { return data_shards_; }
    int primary_parity() const { return primary_parity_; }
    int max_parity() const { return max_parity_; }
    int shard_size() const { return shard_size_; }
    std::int64_t block_data_size() const { return block_data_size_; }
    const ErasureCodingService& codec() const { return codec_; }
    const TarnfoldBinaryEncoder& encoder() const { return encoder_; }

    // Bytes of the payload read so far, of all that building reads (the
    // payload twice: hashed, then encoded); it may throw to stop the build.
    using BuildProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
    // Takes over the shard folder of a build that failed, to delete it
    // elsewhere: hundreds of thousands of files take minutes.
    using DiscardFolder = std::function<void(const std::filesystem::path& folder)>;

    // Runs on a background thread; the service itself holds no mutable state.
    // A failure, or an exception of `on_progress`, hands the shard folder to
    // `discard`, or deletes it before returning when there is none. The
    // encoding stops at the next block once the thread's CancelScope flag is
    // set, throwing Cancelled.
    Transfer create(const PreparedPayload& payload, const BuildProgress& on_progress = {},
                    const DiscardFolder& discard = {}) const;

    int last_block_useful_shards(std::int64_t file_size, std::int64_t total_blocks) const;
    std::shared_ptr<const FrameScheduler> scheduler_for(const Transfer& transfer,
                                                        std::optional<int> qr_per_frame = std::nullopt) const;

    Bytes build_start_payload(const Transfer& transfer) const;
    Bytes build_end_primary_payload(const Transfer& transfer) const;
    Bytes build_end_payload(const Transfer& transfer) const;
    ChunkPayload build_shard_payload(const Transfer& transfer, std::int64_t block_index, int shard_index) const;
    Bytes read_shard_bytes(const Transfer& transfer, std::int64_t block_index, int shard_index) const;

    // Deletes the shard folder, ignoring every error; nullptr does nothing.
    static void cleanup_shards(const Transfer* transfer) noexcept;

    static std::string sha256_file(const std::filesystem::path& path, std::size_t block_size = HASH_READ_SIZE);
    // "000005_35.shard": block zero-filled to 6 digits, shard to 2.
    static std::string shard_file_name(std::int64_t block_index, int shard_index);

private:
    // Returns the SHA-256 of the bytes it read, the only reading of the file;
    // a file whose size changed since `file_size` was taken is refused.
    std::string encode_file(const std::filesystem::path& path, std::int64_t file_size,
                            const std::filesystem::path& shard_dir,
                            const std::function<void(std::uint64_t done)>& on_read) const;

    int data_shards_;
    int primary_parity_;
    int max_parity_;
    int shard_size_;
    std::int64_t block_data_size_;
    ErasureCodingService codec_;
    TarnfoldBinaryEncoder encoder_;
};

}  // namespace tarnfold

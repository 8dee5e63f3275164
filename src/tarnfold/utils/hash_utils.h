// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tarnfold/constants.h"

namespace tarnfold {

// SHA-256 fed piece by piece: one file is hashed while it is read for
// another purpose (the shard writer) without a second pass.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest as 64 upper-case hex digits; the hasher is spent afterwards.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SHA-256 of a file as 64 upper-case hex digits, read block_size bytes at a
// time. `on_read` is told the bytes read so far after each block; it may
// throw to stop the reading.
std::string sha256_file(const std::filesystem::path& path, std::size_t block_size = HASH_READ_SIZE,
                        const std::function<void(std::uint64_t done)>& on_read = {});

// Upper-case hexadecimal digits of some bytes.
std::string to_hex_upper(const std::uint8_t* data, std::size_t size);

}  // namespace tarnfold

#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "tarnfold/constants.h"

struct evp_md_ctx_st;

namespace tarnfold {

// SHA-256 fed piece by piece.
class Sha256 {
public:
    // Throws std::runtime_error when OpenSSL cannot set up the digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // 64 upper-case hex digits of everything fed so far; call once.
    std::string hex();

private:
    evp_md_ctx_st* ctx_;
};

// SHA-256 of a file as 64 upper-case hex digits, read block_size bytes at a time.
std::string sha256_file(const std::filesystem::path& path, std::size_t block_size = HASH_READ_SIZE);

// Upper-case hexadecimal digits of some bytes.
std::string to_hex_upper(const std::uint8_t* data, std::size_t size);

}  // namespace tarnfold

#pragma once

#include <filesystem>
#include <string>

#include "tarnfold/constants.h"

namespace tarnfold {

// SHA-256 of a file as 64 upper-case hex digits, read block_size bytes at a time.
std::string sha256_file(const std::filesystem::path& path, std::size_t block_size = HASH_READ_SIZE);

// Upper-case hexadecimal digits of some bytes.
std::string to_hex_upper(const std::uint8_t* data, std::size_t size);

}  // namespace tarnfold

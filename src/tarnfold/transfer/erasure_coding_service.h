// SPDX-License-Identifier: AGPL-3.0-or-later
// Systematic Reed-Solomon erasure code over GF(256) for the shards of a block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnfold/constants.h"

namespace tarnfold {

// Reducing polynomial x^8 + x^4 + x^3 + x^2 + 1; 2 generates the field.
inline constexpr int PRIM = 285;

// Log/antilog tables. The antilog table is doubled so that sums and
// differences of logs index it without reduction.
struct GfTables {
    std::array<std::uint8_t, 512> antilog{};
    std::array<std::uint8_t, 256> log{};  // log[0] is never used
};

constexpr GfTables build_gf_tables()
{
    GfTables t;
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        t.antilog[i] = static_cast<std::uint8_t>(x);
        t.log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        if (x & 0x100) x ^= PRIM;
    }
    for (int i = 255; i < 512; ++i) t.antilog[i] = t.antilog[i - 255];
    return t;
}

inline constexpr GfTables GF_TABLES = build_gf_tables();

constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b)
{
    if (a == 0 || b == 0) return 0;
    return GF_TABLES.antilog[GF_TABLES.log[a] + GF_TABLES.log[b]];
}

// Throws std::domain_error when b is 0.
std::uint8_t gf_div(std::uint8_t a, std::uint8_t b);

// gf_pow(x, 0) is 1 for every x, including 0.
std::uint8_t gf_pow(std::uint8_t base, int power);

// Rows of bytes; every row has the same length.
using GfMatrix = std::vector<Bytes>;

// Gauss-Jordan inverse of a square matrix. Throws std::invalid_argument
// when it is singular (or not square).
GfMatrix invert_matrix(const GfMatrix& matrix);

// The systematic encoding matrix (total_shards rows, data_shards columns).
// Built once per pair and shared by the whole process; the reference stays
// valid for the life of the process.
const GfMatrix& encoding_matrix(int data_shards, int total_shards);

namespace detail {

// Entry (r, c) = gf_pow(r, c).
GfMatrix vandermonde(int rows, int cols);

// Matrix product over GF(256).
GfMatrix matmul(const GfMatrix& left, const GfMatrix& right);

}  // namespace detail

class ErasureCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ErasureCodingService {
public:
    explicit ErasureCodingService(int data_shards = DATA_SHARDS, int max_parity = MAX_PARITY_SHARDS,
                                  int shard_size = SHARD_SIZE);

    int data_shards() const { return data_shards_; }
    int max_parity() const { return max_parity_; }
    int shard_size() const { return shard_size_; }
    int total_shards() const { return data_shards_ + max_parity_; }
    const GfMatrix& matrix() const { return *matrix_; }

    // The padded data shards followed by all parity shards, each shard_size bytes.
    std::vector<Bytes> encode(const std::vector<Bytes>& data_shards) const;

    // Same result as encode, written into out (resized to total_shards) so
    // that a caller looping over blocks reuses its buffers.
    void encode_into(const std::vector<Bytes>& data_shards, std::vector<Bytes>& out) const;

    // Plain log/antilog encoding, byte for byte what encode must produce.
    std::vector<Bytes> encode_reference(const std::vector<Bytes>& data_shards) const;

    // total_shards entries, std::nullopt for a missing shard; gives back the
    // data shards from the lowest data_shards present positions. Safe to
    // call from several threads at once.
    std::vector<Bytes> decode(const std::vector<std::optional<Bytes>>& shards) const;

    // How many decoding plans (one per set of chosen positions) are kept.
    static constexpr std::size_t DECODE_PLANS_KEPT = 8;

    // data_shards shards of exactly shard_size bytes, zero-padded.
    std::vector<Bytes> pad_data_shards(const std::vector<Bytes>& shards) const;

private:
    struct DecodePlan;
    class DecodePlans;

    void check_data_shards(const std::vector<Bytes>& shards) const;
    std::shared_ptr<const DecodePlan> decode_plan(const std::vector<std::size_t>& chosen) const;

    int data_shards_;
    int max_parity_;
    int shard_size_;
    const GfMatrix* matrix_;
    // Expanded multiplication tables of the parity rows for ec_encode_data.
    std::vector<unsigned char> parity_tables_;
    // The last few inverses with their tables: the repair pass tends to miss
    // the same shards in consecutive blocks. Shared by copies of the codec.
    std::shared_ptr<DecodePlans> plans_;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/erasure_coding_service.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace tarnfold {

namespace {

// Largest k + rows ISA-L is ever asked for; GF(256) caps the shard count.
constexpr std::size_t MAX_FIELD_SHARDS = 256;

// Full 256 x 256 product table: row f is "multiply by f", so a row operation
// of the inversion is one lookup per byte.
struct ProductTable {
    // Indexed as rows[f][x]; row 0 is all zeros and row 1 maps each byte to itself. Callers take a
    // reference to one row and reuse it along a whole matrix row.
    std::array<std::array<std::uint8_t, 256>, 256> rows{};
    ProductTable()
    {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                rows[a][b] = gf_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
            }
        }
    }
};

const ProductTable& product_table()
{
    // Built on the first call, since initialising a function-local static is thread-safe in C++;
    // after that it is only read, so it needs no lock.
    static const ProductTable table;
    return table;
}

// The key is (data_shards, total_shards). A std::map keeps its nodes in place when others are
// inserted, and no entry is erased here, so a reference handed out by encoding_matrix survives the
// release of the mutex and later insertions.
struct MatrixCache {
    std::mutex mutex;
    std::map<std::pair<int, int>, GfMatrix> matrices;
};

MatrixCache& matrix_cache()
{
    static MatrixCache cache;
    return cache;
}

}  // namespace

// Divides by subtracting logs. Logs run from 0 to 254, so adding 255 keeps the index between 1 and
// 509, inside the doubled antilog table. For 1 / 2 the index is 0 - 1 + 255 = 254, which gives
// 142, and 142 times 2 is 1 again.
std::uint8_t gf_div(std::uint8_t a, std::uint8_t b)
{
    if (b == 0) throw std::domain_error("división en GF(256) por cero");
    if (a == 0) return 0;
    return GF_TABLES.antilog[GF_TABLES.log[a] - GF_TABLES.log[b] + 255];
}

std::uint8_t gf_pow(std::uint8_t base, int power)
{
    // This test must come before the one for a zero base: 0 to the power 0 has to be 1, or row 0
    // of the Vandermonde matrix would be all zeros and its top square could not be inverted.
    if (power == 0) return 1;
    if (base == 0) return 0;
    // Non-zero elements repeat with period 255, so exponents count modulo 255. The remainder of a
    // negative int is negative in C++, hence the second step: -1 becomes 254, and gf_pow(2, -1) is
    // 142, the inverse of 2.
    const int reduced = ((power % 255) + 255) % 255;  // non-negative, as a field exponent
    return GF_TABLES.antilog[(GF_TABLES.log[base] * reduced) % 255];
}

// Row operations that turn the left half of [matrix | identity] into the identity turn the right
// half into the inverse. An empty matrix passes through and gives an empty inverse.
GfMatrix invert_matrix(const GfMatrix& matrix)
{
    const std::size_t n = matrix.size();
    for (const Bytes& row : matrix) {
        if (row.size() != n) throw std::invalid_argument("la matriz no es cuadrada");
    }
    const std::size_t width = 2 * n;
    // One flat buffer, with row r starting at r * width: n bytes of the input, then n bytes of the
    // identity. With n = 3, row 1 starts at byte 6 and its identity 1 sits at byte 10.
    std::vector<std::uint8_t> aug(n * width, 0);
    for (std::size_t r = 0; r < n; ++r) {
        std::copy(matrix[r].begin(), matrix[r].end(), aug.begin() + r * width);
        aug[r * width + n + r] = 1;
    }
    const ProductTable& products = product_table();
    std::vector<std::uint8_t> swap_buffer(width);

    for (std::size_t c = 0; c < n; ++c) {
        // Any non-zero entry will do as pivot, because field arithmetic is exact and has no
        // rounding to limit. The search starts at row c since the rows above already hold the
        // pivots of earlier columns; finding none means the columns are linearly dependent.
        std::size_t pivot = c;
        while (pivot < n && aug[pivot * width + c] == 0) ++pivot;
        if (pivot == n) throw std::invalid_argument("matriz singular en GF(256)");
        std::uint8_t* row_c = aug.data() + c * width;
        if (pivot != c) {
            std::uint8_t* row_p = aug.data() + pivot * width;
            std::swap_ranges(row_c, row_c + width, row_p);
        }
        // Entries left of column c are already zero in row c, so the row
        // operations may start at c without changing any result.
        const std::uint8_t scale = gf_div(1, row_c[c]);
        // Makes the pivot 1, so that in the elimination below the factor for each row is simply
        // its own entry in column c.
        if (scale != 1) {
            const auto& by_scale = products.rows[scale];
            for (std::size_t j = c; j < width; ++j) row_c[j] = by_scale[row_c[j]];
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            std::uint8_t* row_r = aug.data() + r * width;
            // Copied by value because the loop below overwrites row_r[c] at its first step, j = c.
            // Subtraction in GF(256) is XOR, so that entry becomes f ^ f * 1 = 0.
            const std::uint8_t f = row_r[c];
            if (f == 0) continue;
            const auto& by_f = products.rows[f];
            for (std::size_t j = c; j < width; ++j) row_r[j] ^= by_f[row_c[j]];
        }
    }

    // The left half is the identity by now, so only the right half, from offset n of each row, is
    // copied out.
    GfMatrix inverse(n);
    for (std::size_t r = 0; r < n; ++r) {
        const auto begin = aug.begin() + static_cast<std::ptrdiff_t>(r * width + n);
        inverse[r].assign(begin, begin + static_cast<std::ptrdiff_t>(n));
    }
    return inverse;
}

namespace detail {

GfMatrix vandermonde(int rows, int cols)
{
    // Row numbers are used as field elements, so there can be at most 256.
    if (rows < 0 || cols < 0 || rows > 256) {
        throw std::invalid_argument("dimensiones de Vandermonde fuera de GF(256)");
    }
    GfMatrix result(static_cast<std::size_t>(rows), Bytes(static_cast<std::size_t>(cols)));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // The cast loses nothing because r is at most 255. Row 0 comes out as 1, 0, 0, ... and
            // row 1 as all ones; different rows stand for different field elements, which makes
            // any cols of them linearly independent.
            result[r][c] = gf_pow(static_cast<std::uint8_t>(r), c);
        }
    }
    return result;
}

// Takes the column count from the first row of right, so the rows of right must all be equally
// long; only the widths of left are checked. The sum of products is an XOR, and an empty right
// gives rows of no columns.
GfMatrix matmul(const GfMatrix& left, const GfMatrix& right)
{
    const std::size_t inner = right.size();
    const std::size_t cols = inner == 0 ? 0 : right[0].size();
    for (const Bytes& row : left) {
        if (row.size() != inner) throw std::invalid_argument("dimensiones incompatibles");
    }
    GfMatrix result(left.size(), Bytes(cols, 0));
    for (std::size_t r = 0; r < left.size(); ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < inner; ++i) sum ^= gf_mul(left[r][i], right[i][c]);
            result[r][c] = sum;
        }
    }
    return result;
}

}  // namespace detail

// Multiplying the Vandermonde matrix by the inverse of its top square turns the first data_shards
// rows into the identity, so data shards travel unchanged. Any data_shards rows remain invertible,
// which decode depends on. For 2 data and 3 total shards the rows of v are (1,0), (1,1), (1,2),
// and the single parity row becomes (3,2): parity = 3 * d0 ^ 2 * d1.
const GfMatrix& encoding_matrix(int data_shards, int total_shards)
{
    if (data_shards < 0 || total_shards < data_shards || total_shards > 256) {
        throw std::invalid_argument("dimensiones de matriz de codificación inválidas");
    }
    MatrixCache& cache = matrix_cache();
    // Held while the matrix is built too, so threads that ask for the same new pair wait for one
    // result instead of each computing it.
    std::lock_guard lock(cache.mutex);
    const auto key = std::make_pair(data_shards, total_shards);
    if (auto found = cache.matrices.find(key); found != cache.matrices.end()) return found->second;

    // Built completely before it enters the cache; a failure leaves no entry.
    const GfMatrix v = detail::vandermonde(total_shards, data_shards);
    const GfMatrix top(v.begin(), v.begin() + data_shards);
    GfMatrix m = detail::matmul(v, invert_matrix(top));
    return cache.matrices.emplace(key, std::move(m)).first->second;
}

ErasureCodingService::ErasureCodingService(int data_shards, int max_parity, int shard_size)
    : data_shards_(data_shards),
      max_parity_(max_parity),
      shard_size_(shard_size),
      plans_(std::make_shared<DecodePlans>())
{
    // These checks run before encoding_matrix so that bad sizes surface as ErasureCodingError, not
    // as its std::invalid_argument. The limit of 255 also keeps the shard pointers within the
    // fixed arrays of encode_into and decode.
    if (data_shards < 1 || max_parity < 1) {
        throw ErasureCodingError("data_shards y max_parity deben ser >= 1");
    }
    if (data_shards + max_parity > 255) throw ErasureCodingError("demasiados shards para GF(256)");
    if (shard_size < 0) throw ErasureCodingError("shard_size debe ser >= 0");

    // Points into the process-wide cache and is not owned, so copies of the codec can share it.
    matrix_ = &encoding_matrix(data_shards, total_shards());

    std::vector<unsigned char> coefficients;
    coefficients.reserve(static_cast<std::size_t>(max_parity) * data_shards);
    // Only the parity rows are needed, since the rows above them are the identity. They are laid
    // end to end, row by row, as ec_init_tables expects.
    for (int p = 0; p < max_parity; ++p) {
        const Bytes& row = (*matrix_)[data_shards + p];
        coefficients.insert(coefficients.end(), row.begin(), row.end());
    }
    // ISA-L expands each coefficient into a 32-byte lookup table: 4 data and 2 parity shards make
    // 8 coefficients and 256 bytes.
    parity_tables_.resize(32 * coefficients.size());
    ec_init_tables(data_shards, max_parity, coefficients.data(), parity_tables_.data());
}

// Sets upper limits only. Fewer or shorter shards are accepted, and the callers fill the gap with
// zeros.
void ErasureCodingService::check_data_shards(const std::vector<Bytes>& shards) const
{
    if (shards.size() > static_cast<std::size_t>(data_shards_)) {
        throw ErasureCodingError("demasiados shards de datos");
    }
    for (const Bytes& shard : shards) {
        if (shard.size() > static_cast<std::size_t>(shard_size_)) {
            throw ErasureCodingError("shard más grande que SHARD_SIZE");
        }
    }
}

std::vector<Bytes> ErasureCodingService::pad_data_shards(const std::vector<Bytes>& shards) const
{
    check_data_shards(shards);
    std::vector<Bytes> padded(shards);
    for (Bytes& shard : padded) shard.resize(static_cast<std::size_t>(shard_size_), 0);
    // Adds all-zero shards for the missing tail: with 4 data shards and 2 given, positions 2 and 3
    // are zeros.
    padded.resize(static_cast<std::size_t>(data_shards_), Bytes(static_cast<std::size_t>(shard_size_), 0));
    return padded;
}

std::vector<Bytes> ErasureCodingService::encode(const std::vector<Bytes>& data_shards) const
{
    std::vector<Bytes> out;
    encode_into(data_shards, out);
    return out;
}

void ErasureCodingService::encode_into(const std::vector<Bytes>& data_shards,
                                       std::vector<Bytes>& out) const
{
    check_data_shards(data_shards);
    const std::size_t k = static_cast<std::size_t>(data_shards_);
    const std::size_t size = static_cast<std::size_t>(shard_size_);
    // Read before out is resized: when both arguments are the same vector, its size changes with
    // out and would no longer tell how many shards were given.
    const std::size_t given = data_shards.size();
    const bool in_place = &data_shards == &out;

    out.resize(static_cast<std::size_t>(total_shards()));
    std::array<unsigned char*, MAX_FIELD_SHARDS> sources{};
    std::array<unsigned char*, MAX_FIELD_SHARDS> parity{};
    for (std::size_t d = 0; d < k; ++d) {
        if (d < given) {
            // The assign cuts a reused buffer to the length of the new shard, so the resize after
            // it fills the tail with zeros and no bytes of an earlier block remain. In place, the
            // shard is already where it belongs and is only padded.
            if (!in_place) out[d].assign(data_shards[d].begin(), data_shards[d].end());
            out[d].resize(size, 0);
        } else {
            out[d].assign(size, 0);
        }
        sources[d] = out[d].data();
    }
    for (std::size_t p = 0; p < static_cast<std::size_t>(max_parity_); ++p) {
        // No zero fill is needed for a reused buffer, because ec_encode_data overwrites the whole
        // parity shard.
        out[k + p].resize(size);
        parity[p] = out[k + p].data();
    }
    if (size == 0) return;
    ec_encode_data(shard_size_, data_shards_, max_parity_,
                   const_cast<unsigned char*>(parity_tables_.data()), sources.data(), parity.data());
}

std::vector<Bytes> ErasureCodingService::encode_reference(const std::vector<Bytes>& data_shards) const
{
    std::vector<Bytes> out = pad_data_shards(data_shards);
    const GfMatrix& m = *matrix_;
    for (int p = 0; p < max_parity_; ++p) {
        Bytes shard(static_cast<std::size_t>(shard_size_), 0);
        for (int c = 0; c < shard_size_; ++c) {
            std::uint8_t sum = 0;
            // Reads only the first data_shards_ entries of out, so the parity shards appended in
            // this loop never feed into later ones.
            for (int d = 0; d < data_shards_; ++d) sum ^= gf_mul(m[data_shards_ + p][d], out[d][c]);
            shard[c] = sum;
        }
        out.push_back(std::move(shard));
    }
    return out;
}

// The rows of the inverse that rebuild the missing data shards, expanded
// for ec_encode_data, for one set of chosen positions.
struct ErasureCodingService::DecodePlan {
    // The key of the plan: data_shards positions in ascending order. The order matters, as the
    // columns of the inverse follow it and the sources must be passed in the same order.
    std::vector<std::size_t> chosen;
    std::vector<unsigned char> tables;
    int missing = 0;
};

// Most recently used first; a plan is handed out shared, so one evicted
// while another thread still decodes with it stays alive.
class ErasureCodingService::DecodePlans {
public:
    // Needs the lock even for a lookup, because a hit moves the plan to the front. The rotate
    // keeps the order of the rest: finding C in A, B, C leaves C, A, B.
    std::shared_ptr<const DecodePlan> find(const std::vector<std::size_t>& chosen)
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(plans_.begin(), plans_.end(),
                                        [&](const auto& plan) { return plan->chosen == chosen; });
        if (found == plans_.end()) return nullptr;
        std::rotate(plans_.begin(), found, found + 1);
        return plans_.front();
    }

    void add(std::shared_ptr<const DecodePlan> plan)
    {
        std::lock_guard lock(mutex_);
        // The back is the plan unused for longest. Evicting before the insert keeps the list at
        // DECODE_PLANS_KEPT entries at most.
        if (plans_.size() == DECODE_PLANS_KEPT) plans_.pop_back();
        plans_.insert(plans_.begin(), std::move(plan));
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<const DecodePlan>> plans_;
};

// The chosen rows of the matrix times the data give the chosen shards, so the inverse of those
// rows times the shards gives the data back. The inversion runs outside the cache lock, so other
// threads can look up plans meanwhile.
std::shared_ptr<const ErasureCodingService::DecodePlan> ErasureCodingService::decode_plan(
    const std::vector<std::size_t>& chosen) const
{
    if (auto known = plans_->find(chosen)) return known;

    const std::size_t k = static_cast<std::size_t>(data_shards_);
    GfMatrix rows;
    rows.reserve(k);
    for (std::size_t position : chosen) rows.push_back((*matrix_)[position]);
    const GfMatrix inverse = invert_matrix(rows);

    // When data position d is present, row d of the inverse is the unit
    // vector picking the slot that holds it, so only the rows of missing
    // data positions are kept. A data position is present exactly when it
    // is among the chosen ones, since they are the lowest present.
    auto plan = std::make_shared<DecodePlan>();
    plan->chosen = chosen;
    std::vector<unsigned char> coefficients;
    // Walks the data positions and the ascending chosen list side by side. With 4 data shards and
    // chosen 0, 2, 3, 4, position 1 finds 2 next in the list, so row 1 is kept; 0, 2 and 3 match
    // and are skipped.
    for (std::size_t d = 0, next = 0; d < k; ++d) {
        if (next < k && chosen[next] == d) {
            ++next;
            continue;
        }
        coefficients.insert(coefficients.end(), inverse[d].begin(), inverse[d].end());
        ++plan->missing;
    }
    plan->tables.resize(32 * coefficients.size());
    ec_init_tables(data_shards_, plan->missing, coefficients.data(), plan->tables.data());
    plans_->add(plan);
    return plan;
}

std::vector<Bytes> ErasureCodingService::decode(const std::vector<std::optional<Bytes>>& shards) const
{
    const std::size_t k = static_cast<std::size_t>(data_shards_);
    if (shards.size() != static_cast<std::size_t>(total_shards())) {
        throw ErasureCodingError("se esperaban " + std::to_string(total_shards()) + " ranuras, llegaron " +
                                 std::to_string(shards.size()));
    }
    std::vector<std::size_t> chosen;
    chosen.reserve(k);
    // Scanning upwards prefers data shards to parity and leaves chosen sorted, which the shortcut
    // below and decode_plan both need.
    for (std::size_t i = 0; i < shards.size() && chosen.size() < k; ++i) {
        if (shards[i].has_value()) chosen.push_back(i);
    }
    if (chosen.size() < k) throw ErasureCodingError("no hay suficientes shards independientes");

    // Data positions are the lowest ones, so when they are all present they
    // are exactly the chosen ones.
    if (chosen.back() == k - 1) {
        std::vector<Bytes> data;
        data.reserve(k);
        for (std::size_t d = 0; d < k; ++d) data.push_back(*shards[d]);
        return data;
    }

    const std::shared_ptr<const DecodePlan> plan = decode_plan(chosen);

    const std::size_t size = shards[chosen.front()]->size();
    if (size != static_cast<std::size_t>(shard_size_)) throw ErasureCodingError("tamaño de shard inconsistente");
    std::array<unsigned char*, MAX_FIELD_SHARDS> sources{};
    for (std::size_t s = 0; s < k; ++s) {
        const Bytes& shard = *shards[chosen[s]];
        // ec_encode_data reads shard_size_ bytes from each source, so a shorter shard would be
        // read past its end. Present data shards are all among the chosen ones here, so those
        // copied below have been checked too.
        if (shard.size() != size) throw ErasureCodingError("tamaño de shard inconsistente");
        sources[s] = const_cast<unsigned char*>(shard.data());
    }

    // Present data shards are copied; the plan rebuilds the others in order.
    std::vector<Bytes> data(k);
    std::array<unsigned char*, MAX_FIELD_SHARDS> targets{};
    int missing = 0;
    for (std::size_t d = 0; d < k; ++d) {
        if (shards[d].has_value()) {
            data[d] = *shards[d];
            continue;
        }
        data[d].resize(size);
        // Targets are filled in ascending data position, the same order in which decode_plan kept
        // its rows; otherwise rebuilt shards would land in each other's places.
        targets[missing++] = data[d].data();
    }
    if (size == 0) return data;
    ec_encode_data(shard_size_, data_shards_, plan->missing, const_cast<unsigned char*>(plan->tables.data()),
                   sources.data(), targets.data());
    return data;
}

}  // namespace tarnfold

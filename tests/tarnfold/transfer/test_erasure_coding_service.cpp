// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/erasure_coding_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

namespace tarnfold {
namespace {

using Slots = std::vector<std::optional<Bytes>>;

// The generator is passed by reference and advances with each byte, so successive calls give
// different shards while a fixed seed still reproduces the whole sequence.
Bytes random_bytes(std::mt19937& rng, std::size_t size)
{
    // The distribution draws int because the standard does not allow it to be instantiated with
    // 8-bit types; the cast below is lossless since the bounds are 0 and 255.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
    return out;
}

std::vector<Bytes> random_block(std::mt19937& rng, int shards, std::size_t size)
{
    std::vector<Bytes> block;
    for (int i = 0; i < shards; ++i) block.push_back(random_bytes(rng, size));
    return block;
}

Slots all_present(const std::vector<Bytes>& shards)
{
    // The range constructor wraps each shard in an engaged optional, so a test starts from a
    // complete set and resets the positions it wants lost.
    return Slots(shards.begin(), shards.end());
}

// A call that returns normally reaches ADD_FAILURE. An exception of an unrelated type is not
// caught here and leaves the helper, so gtest reports it against the running test. The message is
// compared by content because one side is a std::string.
template <typename F>
void expect_codec_error(F&& call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const ErasureCodingError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// --- field ---------------------------------------------------------------

TEST(GaloisField, CheckValues)
{
    // Each entry is the previous one doubled in the field. 128 doubled is 256, which overflows a
    // byte and is reduced by 285: 256 xor 285 = 29. Likewise 232 doubled is 464, and 464 xor 285 =
    // 205.
    const std::vector<int> expected{1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232, 205};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(GF_TABLES.antilog[i], expected[i]) << "antilog[" << i << "]";
    }
    // 142 is the inverse of 2: 142 doubled is 284, and 284 xor 285 = 1.
    EXPECT_EQ(gf_div(1, 2), 142);
    EXPECT_EQ(gf_mul(2, 128), 29);  // reduced by the polynomial
    // Addition is xor, so 3 * 7 is 7 xor 14 = 9, not 21.
    EXPECT_EQ(gf_mul(3, 7), 9);
    EXPECT_EQ(gf_mul(2, 7), 14);
}

// The logs of two nonzero bytes add up to at most 254 + 254 = 508, so a doubled table can be
// indexed with the plain sum, without reducing it modulo 255.
TEST(GaloisField, TablesAreConsistent)
{
    // The doubled half repeats the first, and log inverts antilog.
    for (int i = 255; i < 512; ++i) EXPECT_EQ(GF_TABLES.antilog[i], GF_TABLES.antilog[i - 255]);
    // Starts at 1 because zero is not a power of the generator and has no logarithm.
    for (int x = 1; x < 256; ++x) EXPECT_EQ(GF_TABLES.antilog[GF_TABLES.log[x]], x);
}

TEST(GaloisField, Identities)
{
    // Zero to the power zero has to be 1, since the first Vandermonde row, checked further down,
    // is {1, 0}.
    EXPECT_EQ(gf_pow(0, 0), 1);
    EXPECT_EQ(gf_pow(0, 5), 0);
    EXPECT_EQ(gf_pow(2, 8), 29);
    // The nonzero elements form a group of order 255, so exponents repeat with that period: 2^255
    // is 1, and 7^256 is 7^(255 + 1) = 7.
    EXPECT_EQ(gf_pow(2, 255), 1);
    EXPECT_EQ(gf_pow(7, 256), 7);
    for (int x = 0; x < 256; ++x) {
        const auto v = static_cast<std::uint8_t>(x);
        EXPECT_EQ(gf_mul(v, 1), v);
        EXPECT_EQ(gf_mul(v, 0), 0);
        // For v = 0 the divisor is replaced by 1, so this checks a zero dividend without dividing
        // by zero.
        EXPECT_EQ(gf_div(0, v == 0 ? 1 : v), 0);
        if (x != 0) {
            EXPECT_EQ(gf_div(v, v), 1) << x;
        }
    }
}

TEST(GaloisField, DivisionUndoesMultiplication)
{
    // Covers all 256 * 255 = 65280 pairs with a nonzero divisor. ASSERT ends the test at the first
    // mismatch, so a broken table does not print thousands of failures.
    for (int a = 0; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            const auto va = static_cast<std::uint8_t>(a);
            const auto vb = static_cast<std::uint8_t>(b);
            ASSERT_EQ(gf_div(gf_mul(va, vb), vb), va) << a << " " << b;
            ASSERT_EQ(gf_mul(va, vb), gf_mul(vb, va));
        }
    }
}

TEST(GaloisField, DivisionByZeroFails)
{
    // A zero dividend is included because 0 / b is 0 for other divisors; the zero divisor has to
    // take precedence over that result.
    for (std::uint8_t a : {0, 1, 200}) {
        try {
            gf_div(a, 0);
            ADD_FAILURE() << "no error for " << int(a);
        } catch (const std::domain_error& e) {
            // Both sides are C strings, so EXPECT_STREQ is needed to compare the text instead of
            // the pointers.
            EXPECT_STREQ(e.what(), "división en GF(256) por cero");
        }
    }
}

// --- matrices ------------------------------------------------------------

TEST(Matrices, TwoDataShardExample)
{
    // Row r holds r^0 and r^1.
    EXPECT_EQ(detail::vandermonde(4, 2), (GfMatrix{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    // These rows equal the Vandermonde matrix times the inverse of its top square {{1, 0}, {1,
    // 1}}, which is its own inverse. Row {1, 2} becomes {1 xor 2, 2} = {3, 2}, and row {1, 3}
    // becomes {1 xor 3, 3} = {2, 3}.
    EXPECT_EQ(encoding_matrix(2, 4), (GfMatrix{{1, 0}, {0, 1}, {3, 2}, {2, 3}}));
    // This matrix is its own inverse: the diagonal gives 3*3 xor 2*2 = 5 xor 4 = 1, and the other
    // entries cancel as 3*2 xor 2*3 = 0.
    EXPECT_EQ(invert_matrix({{3, 2}, {2, 3}}), (GfMatrix{{3, 2}, {2, 3}}));
}

TEST(Matrices, SystemMatrix)
{
    const GfMatrix& m = encoding_matrix(DATA_SHARDS, DATA_SHARDS + MAX_PARITY_SHARDS);
    // The sizes are asserted first because the loops below index rows and columns without bounds
    // checks.
    ASSERT_EQ(m.size(), 36u);
    for (int r = 0; r < 36; ++r) ASSERT_EQ(m[r].size(), 24u);
    // The identity on top is what makes data shards appear unchanged in the encoded output; just
    // rows 24 to 35 mix them.
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 24; ++c) EXPECT_EQ(m[r][c], r == c ? 1 : 0) << r << "," << c;
    }
    EXPECT_EQ(Bytes(m[24].begin(), m[24].begin() + 8), (Bytes{92, 69, 80, 63, 249, 170, 187, 159}));
    // Every codec shares the one cached matrix.
    EXPECT_EQ(&ErasureCodingService().matrix(), &m);
}

TEST(Matrices, InverseTimesMatrixIsIdentity)
{
    const GfMatrix& m = encoding_matrix(24, 36);
    GfMatrix rows;
    // Twelve odd data rows plus all twelve parity rows give a square 24 by 24 matrix, the heaviest
    // use of parity that this shape allows.
    for (int r : {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}) {
        rows.push_back(m[r]);
    }
    const GfMatrix product = detail::matmul(invert_matrix(rows), rows);
    for (int r = 0; r < 24; ++r) {
        for (int c = 0; c < 24; ++c) ASSERT_EQ(product[r][c], r == c ? 1 : 0) << r << "," << c;
    }
}

TEST(Matrices, InversionRejectsBadMatrices)
{
    // The cases are a repeated row, a zero column that no row swap can mend, a dependency that
    // exists only under xor (over the integers the third determinant is 2), and a 1 by 2 matrix,
    // which has its own message.
    const std::vector<std::pair<GfMatrix, std::string>> cases{
        {{{1, 2}, {1, 2}}, "matriz singular en GF(256)"},
        {{{0, 0}, {0, 1}}, "matriz singular en GF(256)"},
        {{{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, "matriz singular en GF(256)"},  // row 3 = row 1 + row 2
        {{{1, 0}}, "la matriz no es cuadrada"},
    };
    for (const auto& [matrix, message] : cases) {
        try {
            invert_matrix(matrix);
            ADD_FAILURE() << "no error for " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

// --- encoding ------------------------------------------------------------

TEST(Encode, ParityOfCountingBytes)
{
    // With one-byte shards each parity shard is a single field sum over the bytes 1 to 24, so
    // twelve constants pin down the whole parity part.
    ErasureCodingService codec(24, 12, 1);
    std::vector<Bytes> data;
    for (int d = 0; d < 24; ++d) data.push_back({static_cast<std::uint8_t>(d + 1)});
    const Bytes expected{0x15, 0x30, 0x1D, 0x62, 0x2B, 0x04, 0x4F, 0x22, 0x17, 0xD0, 0xEE, 0x0A};
    // Both encoders are held to fixed bytes, because comparing them only with each other would
    // miss a mistake they share.
    for (const auto& shards : {codec.encode(data), codec.encode_reference(data)}) {
        ASSERT_EQ(shards.size(), 36u);
        for (int d = 0; d < 24; ++d) EXPECT_EQ(shards[d], data[d]);
        Bytes parity;
        // at() throws on an empty shard, where operator[] would be undefined behaviour.
        for (int p = 24; p < 36; ++p) parity.push_back(shards[p].at(0));
        EXPECT_EQ(parity, expected);
    }
}

TEST(Encode, TwoDataShardExample)
{
    ErasureCodingService codec(2, 2, 1);
    // With parity rows {3, 2} and {2, 3}: 3*1 xor 2*2 = 3 xor 4 = 7, and 2*1 xor 3*2 = 2 xor 6 =
    // 4.
    EXPECT_EQ(codec.encode({{0x01}, {0x02}}), (std::vector<Bytes>{{0x01}, {0x02}, {0x07}, {0x04}}));
}

TEST(Encode, PadsToFullBlock)
{
    ErasureCodingService codec;
    EXPECT_EQ(codec.total_shards(), 36);

    // An empty block is valid input and counts as 24 zero shards. Parity is a linear combination
    // of the data, so it is zero too.
    const auto empty = codec.encode({});
    ASSERT_EQ(empty.size(), 36u);
    for (const Bytes& shard : empty) EXPECT_EQ(shard, Bytes(1200, 0));

    const auto one = codec.encode({{1, 2, 3, 4, 5}});
    Bytes first(1200, 0);
    // The temporary Bytes lives until the end of the full expression, so its iterator stays valid
    // for the copy.
    std::copy_n(Bytes{1, 2, 3, 4, 5}.begin(), 5, first.begin());
    EXPECT_EQ(one[0], first);
    for (int d = 1; d < 24; ++d) EXPECT_EQ(one[d], Bytes(1200, 0));
    EXPECT_EQ(one, codec.encode_reference({{1, 2, 3, 4, 5}}));

    // Padding works in both directions: short or empty shards are filled with zeros to 1200 bytes,
    // and the missing 22 shards are appended.
    const auto padded = codec.pad_data_shards({{9}, {}});
    ASSERT_EQ(padded.size(), 24u);
    EXPECT_EQ(padded[0].size(), 1200u);
    EXPECT_EQ(padded[0][0], 9);
    EXPECT_EQ(padded[1], Bytes(1200, 0));
}

// The vector code has separate paths for short buffers and for tails, so
// sizes around its strides are covered besides the real shard size.
TEST(Encode, MatchesTableMethodOnRandomBlocks)
{
    struct Config {
        int data, parity, size;
    };
    // The shapes run from 1+1 up to 200+55, which is the 255-shard limit checked in the
    // construction test.
    const std::vector<Config> configs{{24, 12, 1200}, {24, 12, 1}, {24, 12, 31}, {24, 12, 33},
                                      {24, 12, 95},   {2, 2, 64},  {10, 4, 200}, {1, 1, 17},
                                      {200, 55, 70}};
    std::mt19937 rng(20240611);
    for (const auto& [data, parity, size] : configs) {
        ErasureCodingService codec(data, parity, size);
        for (int round = 0; round < 5; ++round) {
            auto block = random_block(rng, data, static_cast<std::size_t>(size));
            if (round == 4) {  // a short last block: fewer and shorter shards
                // Rounding up keeps at least one shard for the 1+1 shape, so back() is valid. The
                // last shard shrinks to a third, for example 1200 to 400 bytes, and to an empty
                // shard when the size is 1.
                block.resize(static_cast<std::size_t>((data + 1) / 2));
                block.back().resize(static_cast<std::size_t>(size / 3));
            }
            ASSERT_EQ(codec.encode(block), codec.encode_reference(block))
                << data << "+" << parity << " size " << size << " round " << round;
        }
    }
}

TEST(Encode, IntoReusesBuffers)
{
    ErasureCodingService codec;
    std::mt19937 rng(7);
    std::vector<Bytes> out(3, Bytes(5, 0xAA));  // stale, wrongly sized content
    for (int round = 0; round < 3; ++round) {
        const auto block = random_block(rng, 24, 1200);
        std::vector<const std::uint8_t*> before;
        for (const Bytes& shard : out) before.push_back(shard.data());
        codec.encode_into(block, out);
        EXPECT_EQ(out, codec.encode(block));
        // Round 0 has to grow the three small buffers, so addresses may change and `before` holds
        // only three entries. From round 1 on the sizes already fit, and reallocating any shard
        // counts as a failure.
        if (round > 0) {
            for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].data(), before[i]) << i;
        }
    }
    // A short block after full ones must not keep the previous bytes.
    codec.encode_into({{1}}, out);
    // The expected value comes from a fresh encode, so leftovers in the padding or in the 23
    // shards not supplied would show.
    EXPECT_EQ(out, codec.encode({{1}}));

    // Input and output are the same vector here. Clearing or overwriting the output before the
    // data has been read would destroy the input.
    std::vector<Bytes> in_place{{1, 2}, {3}};
    codec.encode_into(in_place, in_place);
    EXPECT_EQ(in_place, codec.encode({{1, 2}, {3}}));
}

TEST(Encode, RejectsOversizedInput)
{
    ErasureCodingService codec(4, 2, 8);
    std::vector<Bytes> out;
    // Each input breaks one limit only: five shards of legal length where four fit, and below it
    // two shards of which one has 9 bytes instead of at most 8. The message therefore identifies
    // the check that fired, at all three entry points.
    const std::vector<Bytes> too_many(5, Bytes(8, 0));
    const std::vector<Bytes> too_long{Bytes(8, 0), Bytes(9, 0)};
    expect_codec_error([&] { codec.encode(too_many); }, "demasiados shards de datos");
    expect_codec_error([&] { codec.pad_data_shards(too_many); }, "demasiados shards de datos");
    expect_codec_error([&] { codec.encode_into(too_many, out); }, "demasiados shards de datos");
    expect_codec_error([&] { codec.encode(too_long); }, "shard más grande que SHARD_SIZE");
    expect_codec_error([&] { codec.pad_data_shards(too_long); }, "shard más grande que SHARD_SIZE");
    expect_codec_error([&] { codec.encode_into(too_long, out); }, "shard más grande que SHARD_SIZE");
}

TEST(Construction, RejectsImpossibleShapes)
{
    // 200 + 56 = 256 is the first total that is refused; the 200 + 55 codec built below sits
    // exactly on the limit.
    const std::vector<std::tuple<int, int, std::string>> cases{
        {0, 12, "data_shards y max_parity deben ser >= 1"},
        {24, 0, "data_shards y max_parity deben ser >= 1"},
        {-1, -1, "data_shards y max_parity deben ser >= 1"},
        {200, 56, "demasiados shards para GF(256)"},
    };
    for (const auto& [data, parity, message] : cases) {
        expect_codec_error([&] { ErasureCodingService(data, parity, 10); }, message);
    }
    ErasureCodingService largest(200, 55, 10);
    EXPECT_EQ(largest.total_shards(), 255);
    EXPECT_EQ(largest.max_parity(), 55);
    EXPECT_EQ(largest.shard_size(), 10);
}

// --- decoding ------------------------------------------------------------

TEST(Decode, TwoDataShardExample)
{
    ErasureCodingService codec(2, 2, 1);
    // With both data shards lost, the inverse of the parity rows is applied: 3*7 xor 2*4 = 9 xor 8
    // = 1, and 2*7 xor 3*4 = 14 xor 12 = 2.
    EXPECT_EQ(codec.decode({std::nullopt, std::nullopt, Bytes{0x07}, Bytes{0x04}}),
              (std::vector<Bytes>{{0x01}, {0x02}}));
    // One data shard and one parity shard: 7 = 3*a xor 2*2, so 3*a = 7 xor 4 = 3 and a = 1.
    EXPECT_EQ(codec.decode({std::nullopt, Bytes{0x02}, Bytes{0x07}, std::nullopt}),
              (std::vector<Bytes>{{0x01}, {0x02}}));
}

// The members initialise in declaration order and depend on it: `data` draws from `rng`, and
// `encoded` needs both `codec` and `data`. gtest builds a new fixture for each test, so every test
// starts from the same seed and block.
class DecodeBlock : public ::testing::Test {
protected:
    ErasureCodingService codec;
    std::mt19937 rng{424242};
    std::vector<Bytes> data = random_block(rng, 24, 1200);
    std::vector<Bytes> encoded = codec.encode(data);

    // Positions not listed stay empty. Order and repeats do not matter because each shard goes to
    // its own index, but positions must lie in 0 to 35, as the indexing is unchecked.
    Slots keep(const std::vector<int>& positions) const
    {
        Slots slots(36);
        for (int p : positions) slots[p] = encoded[p];
        return slots;
    }
};

TEST_F(DecodeBlock, AnyTwentyFourOfThirtySix)
{
    std::vector<int> positions(36);
    std::iota(positions.begin(), positions.end(), 0);
    // There are more than a billion ways to keep 24 of 36, so this samples them. Each shuffle
    // continues from the previous order, and its first 24 entries are the survivors.
    for (int round = 0; round < 3000; ++round) {
        std::shuffle(positions.begin(), positions.end(), rng);
        const std::vector<int> kept(positions.begin(), positions.begin() + 24);
        ASSERT_EQ(codec.decode(keep(kept)), data) << "round " << round;
    }
    // Only parity and the last data shards.
    std::vector<int> tail(24);
    // Positions 12 to 35 are the last twelve data shards and all the parity, so data shards 0 to
    // 11 have to be rebuilt.
    std::iota(tail.begin(), tail.end(), 12);
    EXPECT_EQ(codec.decode(keep(tail)), data);
}

TEST_F(DecodeBlock, EveryLossOfOneOrTwoDataShards)
{
    for (int a = 0; a < 24; ++a) {
        // Starting at a visits each unordered pair once, 300 cases in total. Resetting the same
        // slot twice is harmless.
        for (int b = a; b < 24; ++b) {  // b == a: a single loss
            Slots slots = all_present(encoded);
            slots[a].reset();
            slots[b].reset();
            ASSERT_EQ(codec.decode(slots), data) << a << "," << b;
        }
    }
}

TEST_F(DecodeBlock, AllDataPresentIsReturnedUnchanged)
{
    Slots slots = all_present(encoded);
    for (int p = 24; p < 36; ++p) slots[p].reset();
    EXPECT_EQ(codec.decode(slots), data);

    // No size normalisation on this path.
    slots[3] = Bytes{1, 2, 3};
    slots[4] = Bytes{};
    // With all data slots filled, the odd lengths come back as they are. The same kind of mismatch
    // is an error once a data shard has to be rebuilt, as the Errors test shows.
    const auto result = codec.decode(slots);
    EXPECT_EQ(result[3], (Bytes{1, 2, 3}));
    EXPECT_EQ(result[4], Bytes{});
}

TEST_F(DecodeBlock, UsesLowestPresentPositions)
{
    // With two data shards lost the chosen ones are 24 and 25; everything
    // above them may be garbage, even of the wrong length.
    Slots slots = all_present(encoded);
    // 22 data shards remain, so exactly two parity shards are needed to reach 24.
    slots[0].reset();
    slots[13].reset();
    for (int p = 26; p < 36; ++p) slots[p] = Bytes(p % 3 == 0 ? 7 : 1200, 0xEE);
    EXPECT_EQ(codec.decode(slots), data);

    // A corrupted chosen parity shard does change the result.
    slots[25]->at(0) ^= 1;
    // The flipped bit surfaces as different data, not as an exception, which also proves that
    // position 25 was really read.
    EXPECT_NE(codec.decode(slots), data);
}

TEST_F(DecodeBlock, KeptPlansFollowTheChosenPositionsNotOnlyTheMissingOnes)
{
    // The first two miss the same data shards but rebuild them from
    // different parity shards; the rest outnumber the plans kept, so the
    // first comes back after it was dropped. Each round brings new data.
    std::vector<std::vector<int>> patterns;
    // Returns the kept positions in ascending order. Each list passed in names twelve distinct
    // positions, leaving exactly the 24 that decoding needs and so fixing which parity shards are
    // used.
    const auto without = [](std::vector<int> gone) {
        std::vector<int> kept;
        for (int p = 0; p < 36; ++p) {
            if (std::find(gone.begin(), gone.end(), p) == gone.end()) kept.push_back(p);
        }
        return kept;
    };
    // Shards 0 and 5 are rebuilt from parity 34 and 35 here, and from 24 and 25 in the next
    // pattern. A plan looked up by the missing data alone would apply the wrong inverse to the
    // second.
    patterns.push_back(without({0, 5, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}));
    patterns.push_back(without({0, 5, 34, 35, 26, 27, 28, 29, 30, 31, 32, 33}));
    // Both `gone` and `11 + gone` must be data positions, so `gone` may not exceed 12. That holds
    // while DECODE_PLANS_KEPT is at most 11; with a larger value, 11 + 13 = 24 would repeat a
    // parity position and leave 25 shards.
    for (int gone = 1; gone <= static_cast<int>(ErasureCodingService::DECODE_PLANS_KEPT) + 1; ++gone) {
        patterns.push_back(without({gone, 11 + gone, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33}));
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            // The fixture members are replaced because keep() reads `encoded`. New bytes on each
            // pass mean that reusing an old result, instead of just its plan, would fail.
            data = random_block(rng, 24, 1200);
            encoded = codec.encode(data);
            ASSERT_EQ(codec.decode(keep(patterns[p])), data) << "round " << round << ", pattern " << p;
        }
    }
}

TEST_F(DecodeBlock, Errors)
{
    expect_codec_error([&] { codec.decode(Slots(35)); }, "se esperaban 36 ranuras, llegaron 35");
    // These shards also have the wrong length, yet the slot count is what gets reported.
    expect_codec_error([&] { codec.decode(all_present(random_block(rng, 37, 1))); },
                       "se esperaban 36 ranuras, llegaron 37");

    // Positions 13 to 35 are 23 shards, one fewer than needed.
    std::vector<int> few(23);
    std::iota(few.begin(), few.end(), 13);
    expect_codec_error([&] { codec.decode(keep(few)); }, "no hay suficientes shards independientes");
    expect_codec_error([&] { codec.decode(Slots(36)); }, "no hay suficientes shards independientes");

    struct SizeCase {
        const char* name;
        int position;
        Bytes shard;
    };
    // Every position here is among the 24 kept below, so the odd shard cannot be skipped in favour
    // of another: 1 is the lowest, 23 is the last data shard and 30 is the only parity shard.
    const std::vector<SizeCase> sizes{
        {"first chosen short", 1, Bytes(1199, 0)},
        {"first chosen long", 1, Bytes(1201, 0)},
        {"first chosen empty", 1, Bytes{}},
        {"later chosen short", 30, Bytes(1000, 0)},
        {"later chosen empty", 23, Bytes{}},
    };
    for (const auto& [name, position, shard] : sizes) {
        // Slot 0 is left empty on purpose; with all data present, decoding would return the shards
        // without comparing their sizes.
        Slots slots = keep({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 30});
        slots[position] = shard;
        // The helper's assertions report lines inside the helper, so the trace is what names the
        // failing case.
        SCOPED_TRACE(name);
        expect_codec_error([&] { codec.decode(slots); }, "tamaño de shard inconsistente");
    }
}

TEST(Decode, SmallCodesRecoverFromEveryChoice)
{
    // Exhaustive for a small shape, on an odd shard size.
    ErasureCodingService codec(4, 4, 45);
    std::mt19937 rng(99);
    const auto data = random_block(rng, 4, 45);
    const auto encoded = codec.encode(data);
    // Bit p set means that position p survives. Four bits out of eight give 70 choices, from mask
    // 15 (data only) to mask 240 (parity only).
    for (int mask = 0; mask < 256; ++mask) {
        if (__builtin_popcount(mask) != 4) continue;
        Slots slots(8);
        for (int p = 0; p < 8; ++p) {
            if (mask & (1 << p)) slots[p] = encoded[p];
        }
        ASSERT_EQ(codec.decode(slots), data) << "mask " << mask;
    }
}

}  // namespace
}  // namespace tarnfold

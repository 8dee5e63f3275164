// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/packet_fields.h"

#include <cstdio>
#include <stdexcept>

namespace tarnfold::testing {

namespace {

// A cursor over a payload: each read checks that enough bytes remain, then advances. It keeps a
// reference, so the payload must outlive it.
class Reader {
public:
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

    std::uint64_t number(int width)
    {
        need(width);
        std::uint64_t value = 0;
        // Most significant byte first: 0x01 0x2C gives 1 * 256 + 44 = 300. Up to eight bytes fit
        // the result.
        for (int i = 0; i < width; ++i) value = (value << 8) | bytes_[at_++];
        return value;
    }

    std::string text(std::size_t length)
    {
        need(length);
        std::string out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += length;
        return out;
    }

    std::string hex(std::size_t length)
    {
        std::string out;
        // text() does the length check and moves the cursor.
        for (const char c : text(length)) {
            char digits[3];
            // Without the cast, a byte such as 0xE9 could be sign-extended and print as "FF".
            std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
            out += digits;
        }
        return out;
    }

    std::size_t at() const { return at_; }

private:
    void need(std::size_t n) const
    {
        if (at_ + n > bytes_.size()) throw std::runtime_error("payload too short");
    }

    const Bytes& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

StartFields read_start_fields(const Bytes& payload)
{
    Reader in(payload);
    StartFields f;
    // The order of these calls is the payload layout. Each name is preceded by its length in two
    // bytes, so later offsets depend on the names.
    f.original_name = in.text(in.number(2));
    f.original_size = in.number(8);
    f.original_sha256 = in.hex(32);
    f.transfer_name = in.text(in.number(2));
    f.transfer_size = in.number(8);
    f.transfer_sha256 = in.hex(32);
    f.compression = static_cast<int>(in.number(1));
    f.auto_extract = static_cast<int>(in.number(1));
    f.total_blocks = static_cast<std::uint32_t>(in.number(4));
    f.data_shards = static_cast<int>(in.number(1));
    f.parity_shards = static_cast<int>(in.number(1));
    f.max_parity = static_cast<int>(in.number(1));
    f.shard_size = static_cast<int>(in.number(2));
    // The fixed fields take 95 bytes, so names of 5 and 8 bytes give 108. Bytes after that are
    // left unread and raise no error.
    f.length = in.at();
    return f;
}

EndFields read_end_fields(const Bytes& payload)
{
    Reader in(payload);
    EndFields f;
    f.transfer_sha256 = in.hex(32);
    f.total_blocks = static_cast<std::uint32_t>(in.number(4));
    return f;
}

}  // namespace tarnfold::testing

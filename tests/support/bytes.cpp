// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/bytes.h"

#include <fstream>
#include <iterator>
#include <random>

namespace tarnfold::testing {

// Blanks are dropped before pairing, so they may fall anywhere: "0A 1 F" gives the two bytes 0x0A
// and 0x1F.
Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    // Only the low eight bits of each draw are kept; the standard fixes this generator's sequence,
    // so fixtures agree across platforms too.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes read_bytes(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tarnfold::testing

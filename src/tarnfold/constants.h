// SPDX-License-Identifier: AGPL-3.0-or-later
// Numbers shared by the packet format, the codec, the scheduler and playback.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnfold {

using Bytes = std::vector<std::uint8_t>;

// Holds compile-time values that code on both sides of a transfer has to agree on, plus two
// helpers for the number of codes in a frame. normalize_qr_count brings a requested number to one
// of QR_COUNT_OPTIONS, and qr_grid_shape turns a number into rows and columns. The grid helper
// rejects nothing, so normalise a count first if it may be out of range.
inline constexpr std::array<std::uint8_t, 2> MAGIC{0x5A, 0x56};  // "ZV"
inline constexpr int PROTOCOL_VERSION = 2;
// Bytes 14 and 15 hold the payload length and 16 to 19 its CRC-32, both high byte first; the
// payload starts at byte 20.
inline constexpr int HEADER_SIZE = 20;
inline constexpr int TYPE_START = 1;
inline constexpr int TYPE_SHARD = 2;
inline constexpr int TYPE_END_PRIMARY = 3;
inline constexpr int TYPE_END = 4;
inline constexpr int FLAG_PARITY = 1;

inline constexpr int DATA_SHARDS = 24;
inline constexpr int PRIMARY_PARITY_SHARDS = 4;
inline constexpr int MAX_PARITY_SHARDS = 12;
inline constexpr int SHARD_SIZE = 1200;
inline constexpr int COMPRESSION_NONE = 0;
inline constexpr int COMPRESSION_ZIP = 1;
inline constexpr int SHORT_ID_HEX_CHARS = 8;
inline constexpr int HASH_READ_SIZE = 65536;

inline constexpr int QR_COLUMNS = 2;
inline constexpr int QR_ROWS = 2;
// 2 * 2 = 4. This is also the default count, so it has to stay among QR_COUNT_OPTIONS.
inline constexpr int QR_PER_FRAME = QR_COLUMNS * QR_ROWS;
inline constexpr std::array<int, 3> QR_COUNT_OPTIONS{1, 2, 4};
inline constexpr int DEFAULT_QR_COUNT = QR_PER_FRAME;
inline constexpr int QR_SPACING = 8;
inline constexpr int MAX_FPS = 24;
inline constexpr int DEFAULT_FPS = 24;
inline constexpr std::array<int, 12> FPS_OPTIONS{1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 24};
inline constexpr int START_FRAME_MS = 800;
inline constexpr int END_FRAME_MS = 200;
inline constexpr int QR_CACHE_FRAMES = 8;

inline constexpr std::int64_t WARN_SIZE_BYTES = 52'428'800;
inline constexpr std::int64_t AUTO_ZIP_THRESHOLD = 1'048'576;
inline constexpr std::string_view TEMP_ZIP_NAME = "Pollenwick.zip";

// Grid as (rows, columns) for a codes-per-frame count.
constexpr std::pair<int, int> qr_grid_shape(int count)
{
    // Two codes sit side by side in one row; any count other than 1 or 2 gets the 2 by 2 grid.
    if (count == 1) return {1, 1};
    if (count == 2) return {1, 2};
    return {2, 2};
}

// An unlisted count becomes the default: 2 stays 2, while 3 or 0 gives 4.
constexpr int normalize_qr_count(int value)
{
    for (int option : QR_COUNT_OPTIONS) {
        if (option == value) return value;
    }
    return DEFAULT_QR_COUNT;
}

}  // namespace tarnfold

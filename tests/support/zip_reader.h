// SPDX-License-Identifier: AGPL-3.0-or-later
// Reads back a ZIP archive, entry by entry, for checks in tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnfold::testing {

struct ZipEntryInfo {
    std::string name;  // the stored bytes
    std::string content;
    int method = -1;
    std::uint64_t compressed_size = 0;
    std::time_t mtime = 0;  // as the reader turns the DOS fields into local time
    std::uint8_t opsys = 0;
    std::uint32_t external_attributes = 0;
    // Raw central-directory fields.
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;

    bool utf8_flag() const { return (flags & 0x0800) != 0; }
    std::uint32_t unix_mode() const { return external_attributes >> 16; }
};

// Every entry of `archive` in stored order; throws std::runtime_error when it
// is not a readable archive.
std::vector<ZipEntryInfo> read_zip(const std::filesystem::path& archive);

// Seconds since the epoch of a local date and time.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second);
// Sets a file's modification time.
void set_mtime(const std::filesystem::path& file, std::time_t when);

// The DOS date and time fields of a local date and time.
std::uint16_t dos_date(int year, int month, int day);
std::uint16_t dos_time(int hour, int minute, int second);

}  // namespace tarnfold::testing

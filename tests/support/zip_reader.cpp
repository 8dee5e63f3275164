// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/zip_reader.h"

#include <zip.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tarnfold::testing {

namespace {

// Reads a ZIP archive into a list of entries, and builds the dates and times that tests compare
// with them. read_zip takes names, contents and attributes from libzip, then has
// read_central_directory parse the file's bytes again for the raw flags and DOS fields. That
// second pass fills the same list by position, so it needs the list already sized and in directory
// order. Its numbers are read by le, lowest byte first, which throws when a field would run past
// the end.
std::uint32_t le(const std::string& bytes, std::size_t at, int width)
{
    if (at + static_cast<std::size_t>(width) > bytes.size()) throw std::runtime_error("truncated zip");
    std::uint32_t value = 0;
    // Starts at the highest byte: 50 4B 01 02 becomes 0x02014b50. The cast keeps bytes from 0x80
    // up from being sign-extended.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The raw central-directory records, which the library does not expose.
void read_central_directory(const std::filesystem::path& archive, std::vector<ZipEntryInfo>& entries)
{
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 22) throw std::runtime_error("not a zip");
    // The end record takes 22 bytes, but an archive comment may follow it, so the search goes
    // backwards from the last place where it fits.
    std::size_t end = bytes.size() - 22;
    while (le(bytes, end, 4) != 0x06054b50) {
        if (end == 0) throw std::runtime_error("no end of central directory");
        --end;
    }
    std::size_t at = le(bytes, end + 16, 4);
    for (ZipEntryInfo& entry : entries) {
        if (le(bytes, at, 4) != 0x02014b50) throw std::runtime_error("bad central directory");
        entry.flags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
        entry.dos_time = static_cast<std::uint16_t>(le(bytes, at + 12, 2));
        entry.dos_date = static_cast<std::uint16_t>(le(bytes, at + 14, 2));
        // A record is 46 fixed bytes plus name, extra field and comment, whose lengths it holds: a
        // 9-byte name with nothing else moves on by 55.
        at += 46 + le(bytes, at + 28, 2) + le(bytes, at + 30, 2) + le(bytes, at + 32, 2);
    }
}

}  // namespace

std::vector<ZipEntryInfo> read_zip(const std::filesystem::path& archive)
{
    int code = 0;
    // The archive is only read, so zip_discard is enough to release it, also when an exception
    // leaves this function.
    std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code),
                                                 zip_discard);
    if (!zip) throw std::runtime_error("cannot open zip, libzip error " + std::to_string(code));
    std::vector<ZipEntryInfo> entries(static_cast<std::size_t>(zip_get_num_entries(zip.get(), 0)));
    for (zip_uint64_t i = 0; i < entries.size(); ++i) {
        ZipEntryInfo& entry = entries[i];
        // Raw, so that libzip doesn't convert the name's encoding.
        entry.name = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), i, 0, &stat) != 0) throw std::runtime_error("zip_stat_index");
        entry.method = stat.comp_method;
        entry.compressed_size = stat.comp_size;
        entry.mtime = stat.mtime;
        zip_file_get_external_attributes(zip.get(), i, 0, &entry.opsys, &entry.external_attributes);
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip.get(), i, 0), zip_fclose);
        if (!file) throw std::runtime_error("cannot open entry " + entry.name);
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, static_cast<std::size_t>(got));
        if (got < 0) throw std::runtime_error("cannot read entry " + entry.name);
    }
    read_central_directory(archive, entries);
    return entries;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void set_mtime(const std::filesystem::path& file, std::time_t when)
{
    using namespace std::chrono;
    std::filesystem::last_write_time(file, file_clock::from_sys(system_clock::from_time_t(when)));
}

std::uint16_t dos_date(int year, int month, int day)
{
    // The year counts from 1980: 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t dos_time(int hour, int minute, int second)
{
    // Seconds are stored in steps of two, so 13:45:30 and 13:45:31 both give 0x6DAF.
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace tarnfold::testing

// SPDX-License-Identifier: AGPL-3.0-or-later
// Reading ZIP archives that may be broken or hostile: the central directory
// as stored, and single entries with a cap on what they expand to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_error;
struct zip_source;

namespace tarnfold {

// libzip's source for a file on disk, named by its real path on every system:
// the narrow zip_open() would need UTF-8 text, which a name on disk need not be.
zip_source* zip_file_source(const std::filesystem::path& file, zip_error* error);

// Opens an archive by its real path, as zip_open() does; nullptr with
// `error` set on failure.
zip* open_zip_file(const std::filesystem::path& file, int flags, zip_error* error);

// The archive cannot be opened or an entry cannot be read within its cap.
class ZipReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntryStat {
    std::string name;        // UTF-8 (names without the UTF-8 flag are read as CP437)
    std::uint64_t size = 0;  // uncompressed size as the central directory declares it
};

class ZipArchive {
public:
    // Throws ZipReadError when the file is not a readable archive.
    explicit ZipArchive(const std::filesystem::path& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Every entry in central-directory order.
    std::vector<ZipEntryStat> entries() const;

    // The content of the entry named `name` (compared without regard to
    // letter case, as Office package part names are), or nothing when there
    // is no such entry. Throws ZipReadError when the entry declares or
    // actually expands to more than `cap` bytes, or fails to decompress.
    // With `enough`, asked after each piece with everything read so far,
    // reading stops as soon as it answers true: the declared size then does
    // not count, only what was read. Work that is cancelled stops between
    // pieces (see cancel_flag.h).
    std::optional<std::string> read(std::string_view name, std::uint64_t cap,
                                    const std::function<bool(std::string_view)>& enough = {}) const;

private:
    std::unique_ptr<::zip, void (*)(::zip*)> archive_;
    std::string label_;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/zip_writer.h"

#include <zip.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>

#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/text.h"
#include "tarnfold/utils/zip_archive.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

constexpr zip_uint32_t DEFLATE_LEVEL = 6;

// Unix "regular file" type bits, stored with the permissions as zip tools expect.
constexpr std::uint32_t UNIX_REGULAR_FILE = 0100000;

struct DosDateTime {
    std::uint16_t time;
    std::uint16_t date;
};

// The DOS fields of a local time. They only span 1980 to 2107: earlier files
// get the first moment of 1980 and later ones the last moment of 2107, so an
// odd clock never makes the whole archive fail.
DosDateTime to_dos(std::time_t when)
{
    constexpr DosDateTime earliest{0, (1 << 5) | 1};
    constexpr DosDateTime latest{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    std::tm tm{};
#ifdef _WIN32
    const bool ok = localtime_s(&tm, &when) == 0;
#else
    const bool ok = localtime_r(&when, &tm) != nullptr;
#endif
    if (!ok || tm.tm_year < 80) return earliest;
    if (tm.tm_year > 207) return latest;
    const int seconds = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // leap second
    return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (seconds / 2)),
            static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

std::time_t modification_time(const fs::path& file)
{
    using namespace std::chrono;
    const auto written = fs::last_write_time(file);
    return system_clock::to_time_t(floor<seconds>(file_clock::to_sys(written)));
}

bool is_ascii(const std::string& text)
{
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Owns a zip_error_t for the calls that report through one.
struct ErrorBox {
    zip_error_t error;
    ErrorBox() { zip_error_init(&error); }
    ~ErrorBox() { zip_error_fini(&error); }
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;
};

[[noreturn]] void fail(const std::string& subject, zip_error_t* error)
{
    std::string message = subject.empty() ? std::string() : subject + ": ";
    message += zip_error_strerror(error);
    throw std::runtime_error(message);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// What the reading of all entries shares: bytes read so far, and the first
// exception of the caller's callback, kept until libzip has given up.
struct ReadCount {
    const ZipReadProgress& on_read;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::exception_ptr failure;
};

// The digest of one entry's bytes, taken as libzip reads them, so the file
// is read once for the archive and its announcement. A read that skips
// ahead leaves a gap the digest cannot cover.
struct EntryDigest {
    Sha256 digest;
    bool gap = false;
};

// A file source passed through to libzip, telling the count what it reads
// and hashing each byte the first time it comes; libzip 1.7 reports no
// progress while it compresses one entry.
class CountedSource {
public:
    CountedSource(zip_source_t* inner, ReadCount& count, EntryDigest& digest)
        : inner_(inner), count_(count), digest_(digest)
    {
        zip_error_init(&error_);
    }
    ~CountedSource()
    {
        zip_source_free(inner_);
        zip_error_fini(&error_);
    }
    CountedSource(const CountedSource&) = delete;
    CountedSource& operator=(const CountedSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<CountedSource*>(state)->handle(data, length, command);
    }

private:
    zip_int64_t inner_failed()
    {
        const zip_error_t* inner = zip_source_error(inner_);
        zip_error_set(&error_, zip_error_code_zip(inner), zip_error_code_system(inner));
        return -1;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            if (zip_source_open(inner_) < 0) return inner_failed();
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const zip_int64_t got = zip_source_read(inner_, data, length);
            if (got < 0) return inner_failed();
            const std::uint64_t start = position_;
            position_ += static_cast<std::uint64_t>(got);
            // Bytes read again after a seek back are no new progress.
            if (position_ > counted_) {
                if (start > counted_) {
                    digest_.gap = true;
                } else {
                    digest_.digest.update(static_cast<const std::uint8_t*>(data) + (counted_ - start),
                                          position_ - counted_);
                }
                count_.done += position_ - counted_;
                counted_ = position_;
                if (count_.on_read) {
                    try {
                        count_.on_read(count_.done, count_.total);
                    } catch (...) {
                        count_.failure = std::current_exception();
                        zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
                        return -1;
                    }
                }
            }
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            return zip_source_close(inner_) < 0 ? inner_failed() : 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!stat) return -1;
            if (zip_source_stat(inner_, stat) < 0) return inner_failed();
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_SEEK: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
            if (!args) return -1;
            if (zip_source_seek(inner_, args->offset, args->whence) < 0) return inner_failed();
            const zip_int64_t at = zip_source_tell(inner_);
            if (at < 0) return inner_failed();
            position_ = static_cast<std::uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL: {
            const zip_int64_t at = zip_source_tell(inner_);
            return at < 0 ? inner_failed() : at;
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Seekable, as the file source is.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_source_t* inner_;
    ReadCount& count_;
    EntryDigest& digest_;
    zip_error_t error_;
    std::uint64_t position_ = 0;  // in the file
    std::uint64_t counted_ = 0;   // furthest position already counted
};

}  // namespace

std::vector<std::string> write_zip(const fs::path& archive, const std::vector<ZipInput>& entries,
                                   const ZipReadProgress& on_read)
{
    // libzip writes no file at all for an empty archive.
    if (entries.empty()) throw std::invalid_argument("ZIP sin entradas");
    ReadCount count{on_read};
    std::deque<EntryDigest> digests;  // where the sources write, for as long as they live

    ErrorBox open_error;
    zip_source_t* target = zip_file_source(archive, &open_error.error);
    if (!target) fail(path_to_utf8(archive), &open_error.error);
    std::unique_ptr<zip_t, ArchiveCloser> zip(
        zip_open_from_source(target, ZIP_CREATE | ZIP_EXCL, &open_error.error));
    if (!zip) {
        zip_source_free(target);
        fail(path_to_utf8(archive), &open_error.error);
    }

    for (const ZipInput& entry : entries) {
        // Taken before the source so a missing file is reported as such.
        const std::time_t modified = modification_time(entry.source);
        const auto mode = static_cast<std::uint32_t>(fs::status(entry.source).permissions() & fs::perms::mask);

        ErrorBox source_error;
        zip_source_t* file = zip_file_source(entry.source, &source_error.error);
        if (!file) fail(path_to_utf8(entry.source), &source_error.error);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(file, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) count.total += stat.size;
        auto* counted = new CountedSource(file, count, digests.emplace_back());  // owns `file` from here
        zip_source_t* source = zip_source_function_create(&CountedSource::callback, counted, &source_error.error);
        if (!source) {
            delete counted;
            fail(path_to_utf8(entry.source), &source_error.error);
        }
        const zip_flags_t name_flags = is_ascii(entry.name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
        const zip_int64_t index = zip_file_add(zip.get(), entry.name.c_str(), source, name_flags);
        if (index < 0) {
            zip_source_free(source);
            fail(entry.name, zip_get_error(zip.get()));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        const DosDateTime dos = to_dos(modified);
        // zlib's default level: libzip's own default (9) is several times
        // slower for a fraction of a percent. Zip64 fields are added by
        // libzip itself whenever a size needs them.
        if (zip_set_file_compression(zip.get(), at, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0
            || zip_file_set_dostime(zip.get(), at, dos.time, dos.date, 0) != 0
            || zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX,
                                                (UNIX_REGULAR_FILE | mode) << 16) != 0) {
            fail(entry.name, zip_get_error(zip.get()));
        }
    }

    if (zip_close(zip.get()) != 0) {
        if (count.failure) std::rethrow_exception(count.failure);
        fail({}, zip_get_error(zip.get()));
    }
    zip.release();  // freed by the successful close
    std::vector<std::string> hex;
    hex.reserve(digests.size());
    for (EntryDigest& entry : digests) hex.push_back(entry.gap ? std::string() : entry.digest.hex());
    return hex;
}

}  // namespace tarnfold

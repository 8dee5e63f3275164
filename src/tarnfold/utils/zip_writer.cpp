#include "tarnfold/utils/zip_writer.h"

#include <zip.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>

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

}  // namespace

void write_zip(const fs::path& archive, const std::vector<ZipInput>& entries)
{
    // libzip writes no file at all for an empty archive.
    if (entries.empty()) throw std::invalid_argument("ZIP sin entradas");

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
        zip_source_t* source = zip_file_source(entry.source, &source_error.error);
        if (!source) fail(path_to_utf8(entry.source), &source_error.error);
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

    if (zip_close(zip.get()) != 0) fail({}, zip_get_error(zip.get()));
    zip.release();  // freed by the successful close
}

}  // namespace tarnfold

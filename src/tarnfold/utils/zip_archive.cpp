// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/zip_archive.h"

#include <zip.h>

#include <algorithm>

#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

// Opens ZIP files through libzip, lists their entries and expands single ones in memory under a
// size cap. The constructor goes through open_zip_file and zip_file_source and either yields an
// open archive or throws, so entries() and read() can use the handle unchecked. Both call
// cancellation_point() as they loop, and libzip's failures surface as ZipReadError.
zip_source_t* zip_file_source(const std::filesystem::path& file, zip_error_t* error)
{
#ifdef _WIN32
    return zip_source_win32w_create(file.c_str(), 0, -1, error);
#else
    return zip_source_file_create(file.c_str(), 0, -1, error);
#endif
}

zip_t* open_zip_file(const std::filesystem::path& file, int flags, zip_error_t* error)
{
    zip_source_t* source = zip_file_source(file, error);
    if (!source) return nullptr;
    zip_t* archive = zip_open_from_source(source, flags, error);
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    if (!archive) zip_source_free(source);
    return archive;
}

ZipArchive::ZipArchive(const std::filesystem::path& path)
    : archive_(nullptr, zip_discard), label_(path_to_utf8(path.filename()))
{
    zip_error_t error;
    zip_error_init(&error);
    archive_.reset(open_zip_file(path, ZIP_RDONLY, &error));
    // Copied before zip_error_fini, which frees the text zip_error_strerror points to.
    const std::string reason = archive_ ? std::string() : zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive_) throw ZipReadError("ZIP ilegible (" + label_ + "): " + reason);
}

ZipArchive::~ZipArchive() = default;

std::vector<ZipEntryStat> ZipArchive::entries() const
{
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    std::vector<ZipEntryStat> out;
    // A negative count would turn into a huge size here, so it is clamped to 0.
    out.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        if (i % 1024 == 0) cancellation_point();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &stat) != 0) {
            throw ZipReadError("Entrada ZIP ilegible en " + label_);
        }
        ZipEntryStat entry;
        // libzip marks in `valid` which fields it filled in; an unmarked one keeps the entry's
        // default, an empty name or size 0.
        if (stat.valid & ZIP_STAT_NAME) entry.name = stat.name;
        if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::string> ZipArchive::read(std::string_view name, std::uint64_t cap,
                                            const std::function<bool(std::string_view)>& enough) const
{
    const std::string wanted(name);
    const zip_int64_t index = zip_name_locate(archive_.get(), wanted.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    if (index < 0) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        throw ZipReadError("Entrada ZIP ilegible: " + wanted);
    }
    // The declared size is checked first so that a bomb that admits its
    // size costs nothing; one that lies is stopped by the read below.
    if (!enough && (stat.valid & ZIP_STAT_SIZE) && stat.size > cap) {
        throw ZipReadError("Entrada ZIP demasiado grande: " + wanted);
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!file) throw ZipReadError("Entrada ZIP ilegible: " + wanted);

    std::string content;
    // The check above has already held this size to the cap, so a false declaration cannot reserve
    // more than that.
    if (!enough && (stat.valid & ZIP_STAT_SIZE)) content.reserve(static_cast<std::size_t>(stat.size));
    char buffer[64 * 1024];
    for (;;) {
        cancellation_point();
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) throw ZipReadError("Entrada ZIP dañada: " + wanted);
        if (got == 0) break;
        // Tested before appending, and with `enough` too, so `content` never exceeds the cap: with
        // a cap of 100000, a second full piece would make 131072 bytes and throws.
        if (content.size() + static_cast<std::uint64_t>(got) > cap) {
            throw ZipReadError("Entrada ZIP demasiado grande: " + wanted);
        }
        content.append(buffer, static_cast<std::size_t>(got));
        // Asked only after a piece has arrived, so an empty entry returns an empty string without
        // calling it.
        if (enough && enough(content)) break;
    }
    return content;
}

}  // namespace tarnfold

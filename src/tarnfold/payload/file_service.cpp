// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/file_service.h"

#include <QLoggingCategory>

#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "tarnfold/constants.h"
#include "tarnfold/payload/step_progress.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"
#include "tarnfold/utils/zip_writer.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Reduces a list of chosen paths to one payload: repeats are dropped, every remaining file is
// checked, then a single file is passed on where it lies or several are zipped into a private
// temporary folder. The is_temporary flag set here decides later whether cleanup deletes anything,
// so a payload made here and its cleanup must agree on that flag and on the archive's place
// directly inside its own folder.
Q_LOGGING_CATEGORY(lc, "tarnfold.payload.file_service", QtInfoMsg)

// Paths are the same file for this purpose when they are equal once
// normalised; links are not resolved, and Windows ignores letter case.
QString identity_key(const fs::path& path)
{
#ifdef _WIN32
    return qstr(path.lexically_normal()).toLower();
#else
    return qstr(path.lexically_normal());
#endif
}

std::vector<fs::path> without_repeats(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> unique;
    std::set<QString> seen;
    for (const fs::path& path : paths) {
        // The insert succeeds only for the first spelling, so order is kept: a/b, a/./b, c gives
        // a/b, c.
        if (seen.insert(identity_key(path)).second) unique.push_back(path);
    }
    return unique;
}

PreparedPayload make_archive(const std::vector<fs::path>& files, const FileService::ProgressCallback& on_progress)
{
    // Until release() below, leaving by an exception removes the folder and a half-written
    // archive.
    TempFolder folder("tarnfold_");
    const fs::path archive = folder.path() / std::string(TEMP_ZIP_NAME);
    qCInfo(lc).noquote() << QStringLiteral("Creando ZIP temporal con %1 archivos: %2")
                                .arg(files.size())
                                .arg(qstr(archive));
    std::vector<ZipInput> entries;
    entries.reserve(files.size());
    std::int64_t files_size = 0;
    for (const fs::path& file : files) {
        entries.push_back({file, path_to_utf8(file.filename())});
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        // A file whose size cannot be read adds nothing to the total; zipping decides whether it
        // is an error.
        if (!ec) files_size += static_cast<std::int64_t>(size);
    }
    // The callback's own exceptions stop the work as they are; only the
    // archive's failures are described.
    std::exception_ptr stopped;
    StepProgress report(on_progress, 0, 5, "home.preparingFile");
    try {
        write_zip(archive, entries, [&](std::uint64_t done, std::uint64_t total) {
            try {
                report(done, total);
            } catch (...) {
                // Serves only as a mark that the callback threw; the handler below rethrows the
                // exception it caught, not this one.
                stopped = std::current_exception();
                throw;
            }
        });
    } catch (const std::exception& error) {
        if (stopped) throw;
        throw FileAccessError("No se pudo crear el archivo ZIP: " + std::string(error.what()));
    }
    // From here the folder belongs to the payload, and cleanup() has to delete it.
    folder.release();
    PreparedPayload payload;
    payload.path = archive;
    payload.filename = std::string(TEMP_ZIP_NAME);
    payload.is_temporary = true;
    payload.files_size = files_size;
    return payload;
}

}  // namespace

std::vector<FileEntry> FileService::list_files(const fs::path& folder) const
{
    return list_folder_files(folder);
}

PreparedPayload FileService::prepare_payload(const std::vector<fs::path>& paths,
                                             const ProgressCallback& on_progress) const
{
    if (paths.empty()) throw FileAccessError("No hay archivos seleccionados.");
    const std::vector<fs::path> files = without_repeats(paths);
    for (const fs::path& file : files) validate_readable_file(file);

    // Counted after repeats are gone, so one file chosen twice is sent as it is, not zipped.
    if (files.size() == 1) {
        const fs::path& file = files.front();
        qCInfo(lc).noquote() << QStringLiteral("Transferencia de un solo archivo: %1").arg(qstr(file));
        PreparedPayload payload;
        payload.path = file;
        payload.filename = path_to_utf8(file.filename());
        // Must stay false: cleanup() deletes the parent folder of a temporary payload, which here
        // is the user's own.
        payload.is_temporary = false;
        return payload;
    }
    return make_archive(files, on_progress);
}

void FileService::cleanup(const std::optional<PreparedPayload>& payload) const noexcept
{
    if (!payload || !payload->is_temporary) return;
    try {
        const fs::path folder = payload->path.parent_path();
        std::error_code ec;
        const bool present = fs::exists(folder, ec);
        // A missing folder sets no error and goes on to the next test; this branch is for a state
        // that could not be read.
        if (ec) {
            log_failure(lc(), QtWarningMsg,
                        QStringLiteral("No se pudo eliminar el temporal %1").arg(qstr(folder)),
                        fs::filesystem_error("exists", folder, ec));
            return;
        }
        // Makes a second cleanup of the same payload harmless, which the pipeline relies on when
        // two payloads share one folder.
        if (!present) return;
        remove_tree_quietly(folder);
        qCInfo(lc).noquote() << QStringLiteral("Eliminado temporal %1").arg(qstr(folder));
    } catch (...) {
        // Clean-up runs on the way out; a failure to log must not stop it.
    }
}

}  // namespace tarnfold

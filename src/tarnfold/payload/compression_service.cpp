// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/payload/compression_service.h"

#include <QLoggingCategory>

#include <filesystem>

#include "tarnfold/payload/step_progress.h"
#include "tarnfold/transfer/transfer_service.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"
#include "tarnfold/utils/zip_writer.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lc, "tarnfold.payload.compression_service", QtInfoMsg)

// The archive's own file in its private folder. The user's name goes only
// inside the archive and into the announcement: in a path, a name of up to
// 255 bytes that fits the system's limit would no longer fit with more around it.
constexpr std::string_view ARCHIVE_FILE = "payload.zip";

bool ends_with_zip(const std::string& name)
{
    static constexpr std::string_view suffix = ".zip";
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

PreparedPayload CompressionService::maybe_compress(const PreparedPayload& payload,
                                                   std::int64_t threshold,
                                                   ProgressCallback on_progress) const
{
    const auto report = [&](int percent, const char* key) {
        if (on_progress) on_progress(percent, key);
    };

    const auto size = static_cast<std::int64_t>(fs::file_size(payload.path));
    const std::string announced_name = payload.announced_name();
    report(5, "home.preparingFile");

    if (payload.auto_extract) {
        report(100, "home.ready");
        return payload;
    }

    // The test is on the announced name, so the archive of several files is
    // never wrapped a second time. A file sent as it is gets its digest from
    // the shard writer, which reads it anyway.
    if (ends_with_zip(announced_name) || size < threshold) {
        report(100, "home.noCompression");
        return payload.with_original(announced_name, size, payload.announced_sha256(), COMPRESSION_NONE, false);
    }

    report(15, "home.compressing");
    // Nobody else knows this folder until it is returned, so a failure removes it.
    TempFolder folder("tarnfold_zip_");
    const std::string archive_name = "tarnfold_" + payload.filename + ".zip";
    const fs::path archive = folder.path() / std::string(ARCHIVE_FILE);
    const std::optional<FileStamp> before = file_stamp(payload.path);
    const std::vector<std::string> read_digests =
        write_zip(archive, {{payload.path, announced_name}}, StepProgress(on_progress, 15, 80, "home.compressing"));
    // The digest taken while zipping is the file's only if it was not written to meanwhile.
    if (!before || file_stamp(payload.path) != before) throw_file_changed(payload.path);
    // The digest of the bytes the archive holds, taken as they were zipped.
    std::string announced_sha256 = payload.announced_sha256().value_or(read_digests.front());
    if (announced_sha256.empty()) announced_sha256 = sha256_file(payload.path);
    const auto archive_size = static_cast<std::int64_t>(fs::file_size(archive));
    report(80, "home.generating");
    report(100, "home.ready");
    folder.release();

    qCInfo(lc).noquote() << QStringLiteral("ZIP automático %1 -> %2 (%3 bytes)")
                                .arg(QString::fromStdString(announced_name), qstr(archive))
                                .arg(archive_size);

    PreparedPayload compressed;
    compressed.path = archive;
    compressed.filename = archive_name;
    compressed.is_temporary = true;
    compressed.preview_path = payload.path;
    return compressed.with_original(announced_name, size, announced_sha256, COMPRESSION_ZIP, true);
}

}  // namespace tarnfold

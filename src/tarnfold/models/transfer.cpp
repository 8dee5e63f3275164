// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/models/transfer.h"

#include <system_error>

namespace tarnfold {

// Settles what to announce and preview for a payload and the transfer built from it, falling back
// where optional fields are unset. PreparedPayload returns its preview path unchecked, while
// Transfer looks on disk first.
std::filesystem::path PreparedPayload::resolved_preview_path() const
{
    return preview_path ? *preview_path : path;
}

// The reference points into this payload, so it must not outlive it.
const std::string& PreparedPayload::announced_name() const
{
    return original_filename && !original_filename->empty() ? *original_filename : filename;
}

std::optional<std::string> PreparedPayload::announced_sha256() const
{
    if (original_sha256 && !original_sha256->empty()) return original_sha256;
    return std::nullopt;
}

PreparedPayload PreparedPayload::with_original(std::optional<std::string> original_filename_,
                                               std::optional<std::int64_t> original_size_,
                                               std::optional<std::string> original_sha256_,
                                               int compression_, bool auto_extract_) const
{
    // Fields without a parameter carry over: path, filename, is_temporary, preview_path and
    // files_size.
    PreparedPayload copy = *this;
    copy.original_filename = std::move(original_filename_);
    copy.original_size = original_size_;
    copy.original_sha256 = std::move(original_sha256_);
    copy.compression = compression_;
    copy.auto_extract = auto_extract_;
    return copy;
}

std::int64_t Transfer::shown_original_size() const
{
    return files_size.value_or(static_cast<std::int64_t>(metadata.original_size));
}

std::filesystem::path Transfer::resolved_preview_path() const
{
    if (preview_path) {
        // With an error code the check does not throw; a failed one gives false and so the sent
        // file.
        std::error_code ec;
        if (std::filesystem::exists(*preview_path, ec)) return *preview_path;
    }
    return file_path;
}

}  // namespace tarnfold

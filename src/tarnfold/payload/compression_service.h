// SPDX-License-Identifier: AGPL-3.0-or-later
// Wraps one large file in a ZIP that the receiver unpacks by itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tarnfold/constants.h"
#include "tarnfold/models/transfer.h"

namespace tarnfold {

class CompressionService {
public:
    // Percentage (0-100) and the localisation key of the current step.
    using ProgressCallback = std::function<void(int, const std::string&)>;

    // Gives the payload to send, always with the name, size and SHA-256 of
    // the user's file filled in. A file of `threshold` bytes or more whose
    // announced name does not end in ".zip" becomes a temporary archive
    // marked for automatic extraction; the incoming file is left untouched.
    // Hashing and compressing a large file report along the way (see
    // StepProgress). Errors, and whatever `on_progress` throws, reach the
    // caller unchanged, with the archive's folder removed.
    PreparedPayload maybe_compress(const PreparedPayload& payload,
                                   std::int64_t threshold = AUTO_ZIP_THRESHOLD,
                                   ProgressCallback on_progress = {}) const;
};

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The worked example of the packet format: an empty empty.txt sent as
// transfer A1 B2 C3 D4.
#pragma once

#include <string>

#include "tarnfold/constants.h"
#include "tarnfold/models/transfer_metadata.h"

namespace tarnfold::testing {

inline const std::string EMPTY_SHA = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
inline const Bytes TID{0xA1, 0xB2, 0xC3, 0xD4};

inline TransferMetadata empty_txt()
{
    TransferMetadata m;
    m.transfer_id_bytes = TID;
    m.original_filename = "empty.txt";
    m.original_sha256 = EMPTY_SHA;
    m.transfer_filename = "empty.txt";
    m.transfer_sha256 = EMPTY_SHA;
    m.total_blocks = 1;
    return m;
}

}  // namespace tarnfold::testing

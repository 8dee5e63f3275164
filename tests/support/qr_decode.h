// SPDX-License-Identifier: AGPL-3.0-or-later
// Reads every QR code in a picture with zxing-cpp, as a phone's decoder would.
#pragma once

#include <QImage>

#include <vector>

#include "tarnfold/constants.h"

namespace tarnfold::testing {

// Any fixed order will do for comparing lists of packets: by size, then bytes.
bool packet_less(const Bytes& a, const Bytes& b);

// The packets of every code found, in packet_less order.
std::vector<Bytes> decode_codes(const QImage& picture);

}  // namespace tarnfold::testing

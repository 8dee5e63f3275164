// SPDX-License-Identifier: AGPL-3.0-or-later
// Byte strings for test fixtures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "tarnfold/constants.h"

namespace tarnfold::testing {

// Pairs of hexadecimal digits; blanks between them are ignored.
Bytes hex(const std::string& text);

Bytes concat(std::initializer_list<Bytes> parts);

// The same bytes for the same seed on every run.
Bytes random_bytes(std::size_t size, unsigned seed);

Bytes read_bytes(const std::filesystem::path& path);

}  // namespace tarnfold::testing

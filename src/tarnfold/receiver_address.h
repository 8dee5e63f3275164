// SPDX-License-Identifier: AGPL-3.0-or-later
// Where a phone gets the web receiver: the address this build was configured
// with, or the one an organisation hosting its own copy puts in the settings
// file. The program only reads that member, never writes it.
#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tarnfold/settings_file.h"

namespace tarnfold {

inline constexpr std::string_view RECEIVER_URL_SETTING = "receiverUrl";
// A longer address would make the small code beside the preview too dense
// for a phone's camera app.
inline constexpr std::size_t MAX_RECEIVER_URL_BYTES = 256;

// The address set when building.
const char* default_receiver_url();

// Why `url` cannot be offered as the receiver's address (a Spanish phrase for
// the log), or nothing when it can: an absolute https: address with a host,
// or http: on localhost or 127.0.0.1 to try a copy on this computer, with no
// user name or password; at most MAX_RECEIVER_URL_BYTES of UTF-8 with no
// blank, control or format character.
std::optional<QString> receiver_url_problem(std::string_view url);

// The settings file's address when it is usable, else the default. A member
// that is there but unusable is logged once and ignored.
std::string receiver_url(const SettingsFile& settings);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The application logo and the small QR mark drawn beside the code card's title.
#pragma once

#include <QImage>

#include <filesystem>

namespace tarnfold {

// logo.png in the package's assets, logo.png in the project folder, then
// app_icon.png in the assets: the first regular file, or empty.
std::filesystem::path app_logo_path();
std::filesystem::path app_logo_path(const std::filesystem::path& package_dir);

// The logo stretched to size x size with alpha, or a null image without a
// logo file. The file is read again at each call.
QImage photo_logo(int size);
QImage photo_logo(int size, const std::filesystem::path& package_dir);

// Accent squares in a checkerboard on a transparent canvas.
QImage qr_mark_photo(int size = 18);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/ui/icons.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "tarnfold/ui/theme.h"
#include "tarnfold/utils/image_scale.h"
#include "tarnfold/utils/paths.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

// A candidate that is missing or cannot be examined counts as no regular file, so the search goes
// on to the next without throwing.
fs::path app_logo_path(const fs::path& package_dir)
{
    const fs::path candidates[] = {
        package_dir / "assets" / "logo.png",
        package_dir.parent_path() / "logo.png",
        package_dir / "assets" / "app_icon.png",
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

fs::path app_logo_path()
{
    return app_logo_path(package_dir());
}

QImage photo_logo(int side, const fs::path& package_dir)
{
    const fs::path path = app_logo_path(package_dir);
    if (path.empty()) return {};
    // Decoded once for the window icon and the header at start-up, and
    // again when the file changed.
    struct Decoded {
        fs::path path;
        fs::file_time_type written;
        std::uintmax_t size = 0;
        QImage image;
    };
    // One decoded logo is kept between calls at its full size; the scaling to `side` is done anew
    // each time.
    static Decoded decoded;
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    const std::uintmax_t size = ec ? 0 : fs::file_size(path, ec);
    // A failed look at the file's time or size also leads here, so the kept image is used only
    // when path, time and size are all known to match.
    if (ec || path != decoded.path || written != decoded.written || size != decoded.size) {
        decoded = {path, written, size, QImage(qstr(path)).convertToFormat(QImage::Format_ARGB32)};
    }
    if (decoded.image.isNull()) return {};
    return lanczos_resize(decoded.image, side, side);
}

QImage photo_logo(int size)
{
    return photo_logo(size, package_dir());
}

// With size 18 the step is 3, so squares start at 0, 3, 6, 9, 12 and 15 and are 2 pixels wide. A
// size of zero or less gives a null image.
QImage qr_mark_photo(int size)
{
    QImage image(std::max(size, 0), std::max(size, 0), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const QRgb accent = QColor(ACCENT).rgba();
    const int step = std::max(3, size / 5);
    for (int r = 0; r < size; r += step) {
        for (int c = 0; c < size; c += step) {
            const bool checker = (r + c) % (2 * step) == 0;
            // Fills the 2 by 2 block of cells at the top left: with step 3 the cells (0, 3) and
            // (3, 0), which the checkerboard skips, are drawn too.
            const bool corner = r < 2 * step && c < 2 * step;
            if (!checker && !corner) continue;
            // step - 1 pixels wide, leaving a one-pixel gap to the next square.
            for (int y = r; y <= std::min(r + step - 2, size - 1); ++y) {
                for (int x = c; x <= std::min(c + step - 2, size - 1); ++x) image.setPixel(x, y, accent);
            }
        }
    }
    return image;
}

}  // namespace tarnfold

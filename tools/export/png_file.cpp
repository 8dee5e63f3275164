// SPDX-License-Identifier: AGPL-3.0-or-later
#include "png_file.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnfold/utils/text.h"

namespace pollenwick_export {

namespace {

// Measured on a cycle of 1920 x 1080 grids: codes on white give long runs
// that the Sub, Up and Paeth filters only break up, and zlib's level 1
// takes a third of the default level's time for 10 % more bytes.
constexpr int ROW_FILTER = PNG_FILTER_NONE;
constexpr int ZLIB_LEVEL = 1;

struct Encoding {
    std::vector<unsigned char> bytes;
    char error[200] = "";
};

void on_error(png_structp png, png_const_charp message)
{
    auto* encoding = static_cast<Encoding*>(png_get_error_ptr(png));
    std::strncpy(encoding->error, message, sizeof encoding->error - 1);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* encoding = static_cast<Encoding*>(png_get_io_ptr(png));
    try {
        encoding->bytes.insert(encoding->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void on_flush(png_structp) {}

// libpng reports failures by a long jump out of its calls, so nothing with a
// destructor lives in this frame.
bool encode(Encoding& encoding, const QImage& image, int color_type)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoding, on_error, on_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoding, on_write, on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
                 color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, ROW_FILTER);
    png_set_compression_level(png, ZLIB_LEVEL);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<QImage> grey_plane(const QImage& image)
{
    if (image.format() == QImage::Format_Grayscale8) return image;
    const QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    QImage grey(rgb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb pixel = in[x];
            const int blue = qBlue(pixel);
            if (qRed(pixel) != blue || qGreen(pixel) != blue) return std::nullopt;
            out[x] = static_cast<uchar>(blue);
        }
    }
    return grey;
}

void write_png(const std::filesystem::path& file, const QImage& image)
{
    const std::string name = tarnfold::path_to_utf8(file);
    const std::optional<QImage> grey = grey_plane(image);
    const QImage pixels = grey ? *grey : image.convertToFormat(QImage::Format_RGB888);
    Encoding encoding;
    // Flat pictures shrink some fivefold; one copy of the pixels is plenty.
    encoding.bytes.reserve(static_cast<std::size_t>(pixels.sizeInBytes()) / 2);
    if (!encode(encoding, pixels, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB)) {
        throw std::runtime_error("cannot write " + name + ": " +
                                 (encoding.error[0] ? encoding.error : "libpng cannot start"));
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(encoding.bytes.data()), static_cast<std::streamsize>(encoding.bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + name);
}

}  // namespace pollenwick_export

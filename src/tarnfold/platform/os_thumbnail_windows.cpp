// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/platform/os_thumbnail_platform.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#endif

namespace tarnfold::detail {

// Portable, so that the byte order is tested on every system.
RgbPixels bgra_to_rgb(const std::uint8_t* bgra, int width, int height)
{
    RgbPixels out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        out.rgb[i * 3 + 0] = bgra[i * 4 + 2];
        out.rgb[i * 3 + 1] = bgra[i * 4 + 1];
        out.rgb[i * 3 + 2] = bgra[i * 4 + 0];
    }
    return out;
}

#ifdef _WIN32

namespace {

constexpr wchar_t IMAGE_FACTORY_IID[] = L"{BCC18B79-BA16-442F-80C4-8A59C30C463B}";
constexpr int SIIGBF_BIGGERSIZEOK_FLAG = 0x1;
constexpr int SIIGBF_THUMBNAILONLY_FLAG = 0x8;

std::string hresult_text(const char* call, HRESULT hr)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s: 0x%08lX", call, static_cast<unsigned long>(hr));
    return buffer;
}

// Releases the component model on scope exit, but only if this call
// initialised it: a thread already set up for another apartment model keeps it.
class ComScope {
public:
    ComScope() : hr_(CoInitialize(nullptr)) {}
    ~ComScope()
    {
        if (hr_ == S_OK || hr_ == S_FALSE) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// The bitmap belongs to this step and is deleted on every path.
std::optional<RgbPixels> hbitmap_to_image(HBITMAP bitmap)
{
    HDC dc = nullptr;
    struct Cleanup {
        HBITMAP& bitmap;
        HDC& dc;
        ~Cleanup()
        {
            if (dc) DeleteDC(dc);
            DeleteObject(bitmap);
        }
    } cleanup{bitmap, dc};

    BITMAP description{};
    if (GetObjectW(bitmap, sizeof description, &description) == 0) return std::nullopt;
    const int width = description.bmWidth;
    const int height = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
    if (width < 1 || height < 1) return std::nullopt;

    // Room for three colour masks after the header, as GetDIBits may write them.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = -height;  // rows from the top, whatever the bitmap's own order
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    info.header.biCompression = BI_RGB;

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    dc = CreateCompatibleDC(nullptr);
    if (!dc) throw std::runtime_error("CreateCompatibleDC falló");
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                  DIB_RGB_COLORS) == 0) {
        return std::nullopt;
    }
    return bgra_to_rgb(pixels.data(), width, height);
}

}  // namespace

std::optional<RgbPixels> windows_shell_thumbnail(const std::filesystem::path& path, int size)
{
    IID factory_iid;
    if (FAILED(CLSIDFromString(IMAGE_FACTORY_IID, &factory_iid))) return std::nullopt;

    const ComScope com;
    IShellItemImageFactory* factory = nullptr;
    const std::wstring wide = path.wstring();
    const HRESULT created =
        SHCreateItemFromParsingName(wide.c_str(), nullptr, factory_iid, reinterpret_cast<void**>(&factory));
    if (FAILED(created) || !factory) return std::nullopt;

    HBITMAP bitmap = nullptr;
    const SIZE box{size, size};
    const HRESULT got = factory->GetImage(
        box, static_cast<SIIGBF>(SIIGBF_THUMBNAILONLY_FLAG | SIIGBF_BIGGERSIZEOK_FLAG), &bitmap);
    factory->Release();
    if (FAILED(got)) throw std::runtime_error(hresult_text("GetImage", got));
    if (!bitmap) return std::nullopt;
    return hbitmap_to_image(bitmap);
}

#endif

}  // namespace tarnfold::detail

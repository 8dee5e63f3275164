// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/pdf_raster.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// MuPDF allocations counted against a budget, so that a hostile file fails
// instead of taking the machine's memory. Each allocation carries its size
// in a header; one budget belongs to one thread's context.
struct Budget {
    // Stays at or below limit and counts the sizes asked for, without the headers.
    std::size_t used = 0;
    std::size_t limit = MAX_PDF_MEMORY;
};

// A header of this size keeps the pointer handed out as strictly aligned as the one malloc
// returned.
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* budget_malloc(void* user, std::size_t size)
{
    auto* budget = static_cast<Budget*>(user);
    // Written as a subtraction because used + size could wrap around for a huge request; used
    // stays within limit, so the difference cannot.
    if (size > budget->limit - budget->used) return nullptr;
    auto* base = static_cast<char*>(std::malloc(size + HEADER));
    if (!base) return nullptr;
    std::memcpy(base, &size, sizeof size);
    budget->used += size;
    return base + HEADER;
}

void budget_free(void* user, void* ptr)
{
    if (!ptr) return;
    auto* budget = static_cast<Budget*>(user);
    char* base = static_cast<char*>(ptr) - HEADER;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    budget->used -= size;
    std::free(base);
}

// Follows realloc: a null block is allocated, size 0 frees, and a refusal returns null with the
// old block still valid and counted. The budget is charged for the difference: with 100 used,
// growing a block from 40 to 60 leaves 120.
void* budget_realloc(void* user, void* old, std::size_t size)
{
    if (!old) return budget_malloc(user, size);
    if (size == 0) {
        budget_free(user, old);
        return nullptr;
    }
    auto* budget = static_cast<Budget*>(user);
    char* base = static_cast<char*>(old) - HEADER;
    std::size_t old_size = 0;
    std::memcpy(&old_size, base, sizeof old_size);
    // Shrinking skips the test, as the unsigned difference would wrap.
    if (size > old_size && size - old_size > budget->limit - budget->used) return nullptr;
    auto* grown = static_cast<char*>(std::realloc(base, size + HEADER));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    budget->used = budget->used - old_size + size;
    return grown + HEADER;
}

void ignore_message(void*, const char*) {}

// Store of decoded resources kept between pages; previews rarely revisit.
constexpr std::size_t STORE_SIZE = 32u << 20;

// One context per thread: MuPDF contexts must not be shared between threads
// without locks, and per-thread contexts need none.
class ThreadContext {
public:
    ThreadContext()
    {
        allocator_ = {&budget_, budget_malloc, budget_realloc, budget_free};
        context_ = fz_new_context(&allocator_, nullptr, STORE_SIZE);
        if (context_) {
            // Damaged files make MuPDF print; failures reach the caller anyway.
            fz_set_warning_callback(context_, ignore_message, nullptr);
            fz_set_error_callback(context_, ignore_message, nullptr);
        }
    }
    ~ThreadContext()
    {
        // The context frees its memory through budget_free, so it must go while budget_ still
        // exists.
        if (context_) fz_drop_context(context_);
    }
    // The allocator holds the address of budget_, so the object must stay where it was built.
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    fz_context* get() const { return context_; }

private:
    Budget budget_;
    fz_alloc_context allocator_{};
    fz_context* context_ = nullptr;
};

fz_context* thread_context()
{
    // Built at a thread's first call and kept until that thread ends; if the creation failed,
    // later calls on the thread find the same null context and throw again.
    thread_local ThreadContext context;
    if (!context.get()) throw std::runtime_error("No se pudo crear el contexto de MuPDF");
    return context.get();
}

}  // namespace

std::optional<PdfPage> rasterize_pdf_page(const std::filesystem::path& path, int page, double zoom)
{
    fz_context* ctx = thread_context();
    const std::string file = path_to_utf8(path);
    // NaN would pass through clamp unchanged, so a zoom that is not finite counts as 1.0, infinity
    // included.
    const double asked_scale = std::clamp(std::isfinite(zoom) ? zoom : 1.0, PDF_MIN_ZOOM, PDF_MAX_ZOOM);

    // Only plain values cross the setjmp-based fz_try: no C++ object may be
    // built inside it, as a MuPDF error would jump over its destructor.
    pdf_document* document = nullptr;
    fz_page* loaded = nullptr;
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    // A request nobody waits for any more stops the drawing through the cookie.
    fz_cookie cookie{};
    const CancelWatch watch(&cookie.abort);
    int count = 0, index = 0;
    double scale = asked_scale;
    fz_rect bounds{};
    bool failed = false;
    bool locked = false;
    char reason[256] = "";
    // These variables are assigned inside the try and read after a possible longjmp; without
    // fz_var the compiler might keep them in registers, and the cleanup would see stale values.
    fz_var(document);
    fz_var(loaded);
    fz_var(pixmap);
    fz_var(device);
    fz_var(count);
    fz_var(index);
    fz_var(scale);
    fz_var(locked);

    fz_try(ctx)
    {
        document = pdf_open_document(ctx, file.c_str());
        // Without its password every page would draw blank.
        if (pdf_needs_password(ctx, document)) {
            locked = true;
            fz_throw(ctx, FZ_ERROR_GENERIC, "documento protegido con contraseña");
        }
        count = fz_count_pages(ctx, &document->super);
        if (count > 0) {
            index = std::clamp(page, 0, count - 1);
            loaded = fz_load_page(ctx, &document->super, index);
            bounds = fz_bound_page(ctx, loaded);
            const double w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
            // The negated test also refuses NaN, for which the comparisons are false.
            if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) fz_throw(ctx, FZ_ERROR_GENERIC, "página vacía");
            const double pixels = w * h * scale * scale;
            // Pixels grow with the square of the scale, hence the root: 14400 by 14400 points at
            // scale 1 are 207,360,000 pixels, the factor is about 0.439 and each side comes to
            // about 6325.
            if (pixels > MAX_PDF_RASTER_PIXELS) scale *= std::sqrt(MAX_PDF_RASTER_PIXELS / pixels);
            const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
            // No alpha channel, so a pixel takes three bytes, as Format_RGB888 expects below.
            pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), fz_round_rect(fz_transform_rect(bounds, ctm)),
                                             nullptr, 0);
            // White paper first: a page need not paint its own background.
            fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
            device = fz_new_draw_device(ctx, fz_identity, pixmap);
            fz_run_page(ctx, loaded, device, ctm, &cookie);
            fz_close_device(ctx, device);
        }
    }
    fz_always(ctx)
    {
        // The pixmap is not dropped here because it is the result; the code after the catch
        // releases it. The drops accept null, which covers a failure halfway.
        fz_drop_device(ctx, device);
        fz_drop_page(ctx, loaded);
        fz_drop_document(ctx, document ? &document->super : nullptr);
    }
    fz_catch(ctx)
    {
        failed = true;
        std::snprintf(reason, sizeof reason, "%s", fz_caught_message(ctx));
    }
    // Tested before failed: an aborted run can return without an error and leave a half-drawn
    // page.
    if (cookie.abort) {
        fz_drop_pixmap(ctx, pixmap);
        throw Cancelled();
    }
    if (failed) {
        fz_drop_pixmap(ctx, pixmap);
        if (locked) throw PdfLockedError("PDF protegido con contraseña: " + file);
        throw std::runtime_error(std::string("MuPDF: ") + reason);
    }
    if (count <= 0) return std::nullopt;

    PdfPage out;
    out.page_count = count;
    out.page_index = index;
    out.scale = scale;
    out.width = bounds.x1 - bounds.x0;
    out.height = bounds.y1 - bounds.y0;
    const int w = fz_pixmap_width(ctx, pixmap), h = fz_pixmap_height(ctx, pixmap);
    const auto stride = static_cast<qsizetype>(fz_pixmap_stride(ctx, pixmap));
    // The QImage made here borrows the pixmap's samples; copy() gives the result its own before
    // the pixmap goes.
    out.image = QImage(fz_pixmap_samples(ctx, pixmap), w, h, stride, QImage::Format_RGB888).copy();
    fz_drop_pixmap(ctx, pixmap);
    if (out.image.isNull()) throw std::bad_alloc();
    return out;
}

}  // namespace tarnfold

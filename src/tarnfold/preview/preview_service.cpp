// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/preview_service.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "tarnfold/i18n.h"
#include "tarnfold/platform/os_thumbnail.h"
#include "tarnfold/preview/document_preview_render.h"
#include "tarnfold/preview/office/docx_reader.h"
#include "tarnfold/preview/office/pptx_reader.h"
#include "tarnfold/preview/office/xlsx_reader.h"
#include "tarnfold/preview/pdf_raster.h"
#include "tarnfold/preview/svg_raster.h"
#include "tarnfold/preview/text_preview.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/image_decode.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"
#include "tarnfold/utils/zip_archive.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Messages below info level are off by default, so the debug line about a cancelled preview shows
// only when the category is enabled.
Q_LOGGING_CATEGORY(lc, "tarnfold.preview.preview_service", QtInfoMsg)

constexpr int FIRST_POLL_MS = 20;
// The first look comes early so that quick previews show at once. A job that takes 50 ms is found
// ready by the second poll, about 60 ms after the request.
constexpr int NEXT_POLL_MS = 40;

// In a catch block: logs `message` with the failure being handled.
void log_current_failure(const QString& message)
{
    qCCritical(lc).noquote() << message + '\n' + describe_current_exception();
}

PreviewResult make_result(const fs::path& path, int request_id, PreviewKind kind)
{
    PreviewResult result;
    result.request_id = request_id;
    result.path = path;
    result.kind = kind;
    return result;
}

PreviewResult message_result(const fs::path& path, int request_id, PreviewKind kind, const char* message)
{
    PreviewResult result = make_result(path, request_id, kind);
    result.message = message;
    return result;
}

PreviewResult image_result(const fs::path& path, int request_id, PreviewKind kind, QImage image)
{
    PreviewResult result = make_result(path, request_id, kind);
    // The size is read before the image is moved into the result, since the moved-from image no
    // longer has it. These are pixels, unlike the points of a PDF page.
    result.page_width = image.width();
    result.page_height = image.height();
    result.image = std::move(image);
    return result;
}

// Non-empty trimmed texts, at most `limit`, with an empty line between them;
// `fallback` when none is left.
std::string join_texts(const std::vector<std::string>& texts, std::size_t limit, const char* fallback)
{
    std::string out;
    std::size_t kept = 0;
    for (const std::string& raw : texts) {
        // Only texts that were kept count against the limit; blank ones do not use it up. {" a ",
        // "", "b"} with limit 2 gives "a", an empty line and "b". A limit of 0 gives the fallback.
        if (kept == limit) break;
        const std::string text = qstr(raw).trimmed().toStdString();
        if (text.empty()) continue;
        if (kept++ > 0) out += "\n\n";
        out += text;
    }
    return kept == 0 ? std::string(fallback) : out;
}

}  // namespace

// Workers run below the UI thread's priority: on a machine with two cores
// two busy workers would otherwise take turns with it and stall the screen.
void yield_to_ui_thread()
{
#ifdef __linux__
    // Linux gives each thread its own nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

// One request waiting to be delivered; shared by the chain of polls.
struct PreviewService::Delivery {
    // A weak pointer to the service's counter: once it no longer locks, the service is gone and
    // the polling ends. The delivery holds no pointer to the service itself.
    std::weak_ptr<int> latest;
    std::future<PreviewResult> future;
    fs::path path;
    ScheduleFn schedule;
    ResultFn callback;
};

// A negative cache size counts as 0, with which cache_put() drops each result as soon as it is
// added. Without a `thumbnail` function the system's thumbnails are used.
PreviewService::PreviewService(int max_workers, int cache_size, ThumbnailFn thumbnail)
    : latest_(std::make_shared<int>(0)),
      cache_size_(static_cast<std::size_t>(std::max(0, cache_size))),
      thumbnail_(thumbnail ? std::move(thumbnail) : ThumbnailFn([](const fs::path& p) { return render_os_thumbnail(p); })),
      pool_(max_workers, "preview", yield_to_ui_thread)
{
}

PreviewService::~PreviewService() = default;

// Numbers the request, cancels the earlier ones, hands the work to the pool and starts the chain
// of polls that delivers the result. The counter is a plain int without a lock, so request(),
// invalidate(), shutdown() and the scheduled polls must all run on one thread.
int PreviewService::request(const fs::path& path, const ScheduleFn& schedule, ResultFn callback, int page,
                            double zoom)
{
    // From here on every earlier id is out of date, and poll() drops its result even if the job
    // has already finished.
    const int request_id = ++*latest_;
    auto flag = std::make_shared<CancelFlag>();
    {
        std::lock_guard lock(flags_mutex_);
        // The flag is entered before the job is submitted, so that the job's own erase at its end
        // finds it, however fast it runs.
        flags_[request_id] = flag;
    }
    cancel_all_but(request_id);
    auto delivery = std::make_shared<Delivery>();
    delivery->latest = latest_;
    // After shutdown the job is dropped: its future reports a broken promise.
    delivery->future = pool_.submit([this, path, request_id, page, zoom, flag, locale = get_i18n().locale()] {
        // Makes `flag` the one that cancellation points reached within this job look at.
        const CancelScope scope(*flag);
        PreviewResult result = preview_sync(path, request_id, page, zoom, locale);
        std::lock_guard lock(flags_mutex_);
        flags_.erase(request_id);
        return result;
    });
    delivery->path = path;
    delivery->schedule = schedule;
    delivery->callback = std::move(callback);
    try {
        // The scheduled function owns the delivery. If scheduling fails the job still runs, but
        // nobody fetches its result and the callback is not called.
        schedule(FIRST_POLL_MS, [delivery] { poll(delivery); });
    } catch (...) {
        log_current_failure(QStringLiteral("No se pudo programar la vista previa"));
    }
    return request_id;
}

// Looks once whether the job is done and, if not, schedules itself again; it does not wait, so the
// scheduling thread stays free. The callback runs at most once, and only for the latest request.
void PreviewService::poll(const std::shared_ptr<Delivery>& delivery)
{
    const std::shared_ptr<int> latest = delivery->latest.lock();
    if (!latest) return;  // the service is gone
    if (delivery->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        try {
            delivery->schedule(NEXT_POLL_MS, [delivery] { poll(delivery); });
        } catch (...) {
            log_current_failure(QStringLiteral("No se pudo reprogramar la vista previa"));
        }
        return;
    }
    PreviewResult result;
    try {
        // get() rethrows what ended the job, including the broken promise of one dropped after
        // shutdown. Such a failure is logged and the callback is not called.
        result = delivery->future.get();
    } catch (...) {
        log_current_failure(QStringLiteral("Error al obtener la vista previa de %1").arg(qstr(delivery->path)));
        return;
    }
    // A newer request or an invalidate() has overtaken this one: result 5 is dropped once the
    // counter stands at 6.
    if (result.request_id != *latest) return;
    delivery->callback(result);
}

// Takes a new id that belongs to no job. No result under way can match it any more, and no flag is
// spared from cancelling.
int PreviewService::invalidate()
{
    const int latest = ++*latest_;
    cancel_all_but(latest);
    return latest;
}

// Cancels and forgets every registered job except `request_id`. A cancelled job still running
// keeps its flag alive itself, and its later erase of the same id finds nothing to do. The lock is
// needed because finishing workers erase from this map too.
void PreviewService::cancel_all_but(int request_id)
{
    std::lock_guard lock(flags_mutex_);
    for (auto it = flags_.begin(); it != flags_.end();) {
        if (it->first == request_id) {
            ++it;
            continue;
        }
        it->second->cancel();
        it = flags_.erase(it);
    }
}

// The same test that poll() makes on a finished result: false for an id that a later request() or
// invalidate() has overtaken.
bool PreviewService::should_deliver(int request_id) const
{
    return request_id == *latest_;
}

// Only the first call stops the pool and sets the deadline; later ones wait for the same moment
// and ignore their `grace`. After a first call with 1000 ms, a second one made 300 ms later waits
// at most 700 ms. True means that the workers are idle.
bool PreviewService::shutdown(std::chrono::milliseconds grace)
{
    if (!shutdown_deadline_) {
        invalidate();
        pool_.request_stop();
        shutdown_deadline_ = std::chrono::steady_clock::now() + grace;
    }
    return pool_.wait_idle_until(*shutdown_deadline_);
}

void exit_if_previews_stuck(PreviewService& service, int status, const std::function<void()>& clean_up)
{
    if (service.shutdown()) return;
    // _Exit() runs no destructors and no exit handlers, so whatever must still happen is done here
    // first, and the buffered output is flushed by hand after the warning.
    clean_up();
    qCWarning(lc).noquote() << QStringLiteral("Una vista previa sigue en curso al cerrar; el proceso termina sin esperarla");
    std::fflush(nullptr);
    std::_Exit(status);
}

// Resolved path and modification time: links to one file share an entry, and a file written anew
// gets a new key while its old entry ages out of the cache. Throws filesystem_error when the file
// is missing, which preview_sync() turns into an error result.
std::string PreviewService::cache_key(const fs::path& path)
{
    const fs::path resolved = fs::canonical(path);
    // Whole seconds and the nanoseconds apart, as the system reports them:
    // one conversion of the nanosecond count would blur the last digits.
    const auto since_epoch = std::chrono::file_clock::to_sys(fs::last_write_time(resolved)).time_since_epoch();
    // Rounding down keeps the remainder from being negative even before 1970: -0.25 s becomes -1
    // and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const double seconds =
        static_cast<double>(whole.count()) +
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole).count()) / 1e9;
    // Wide enough for any double in fixed notation, whose whole part has at most 309 digits, so
    // the error code needs no check.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    // A time on a whole second prints without a decimal point; it gets ".0" so that all keys have
    // one form.
    if (text.find('.') == std::string::npos) text += ".0";
    return path_to_utf8(resolved) + ":" + text;
}

// Runs on a worker: looks in the cache, else lets dispatch() make the preview, and turns what that
// throws into an error result. Other than the path and the time, the key holds only the language.
PreviewResult PreviewService::preview_sync(const fs::path& path, int request_id, int page, double zoom,
                                           std::string locale)
{
    if (locale.empty()) locale = get_i18n().locale();
    std::string key;
    try {
        // Pictures of some kinds hold words of the interface's language.
        key = cache_key(path) + "|" + locale;
    } catch (const fs::filesystem_error&) {
        return message_result(path, request_id, PreviewKind::Error, SOFT_ERROR);
    }
    // The key holds neither page nor zoom, so only the first page at the default zoom may be read
    // from the cache or put into it.
    const bool use_cache = page == 0 && std::abs(zoom - DEFAULT_ZOOM) < 0.01;
    if (use_cache) {
        if (std::optional<PreviewResult> hit = cache_get(key)) {
            // The entry carries the id of the request that made it; with that id poll() would take
            // this result for an outdated one.
            hit->request_id = request_id;
            return std::move(*hit);
        }
    }
    PreviewResult result;
    try {
        // A request superseded while it waited in the queue starts nothing.
        cancellation_point();
        result = dispatch(path, request_id, page, zoom, locale);
    } catch (const Cancelled&) {
        qCDebug(lc).noquote() << QStringLiteral("Vista previa cancelada: %1").arg(qstr(path));
        return message_result(path, request_id, PreviewKind::Error, SOFT_ERROR);  // never delivered nor cached
    } catch (...) {
        log_current_failure(QStringLiteral("Error al generar vista previa de %1").arg(qstr(path)));
        result = message_result(path, request_id, PreviewKind::Error, SOFT_ERROR);
    }
    // Error results are kept as well: an unchanged file that failed is not tried again until its
    // entry is pushed out or the language changes.
    if (use_cache) cache_put(key, result);
    return result;
}

// The list runs from the least to the most recently used entry. A hit is moved to the end without
// copying it, and the caller gets a copy, which it may change outside the lock.
std::optional<PreviewResult> PreviewService::cache_get(const std::string& key)
{
    std::lock_guard lock(cache_mutex_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == key) {
            cache_.splice(cache_.end(), cache_, it);
            return cache_.back().second;
        }
    }
    return std::nullopt;
}

void PreviewService::cache_put(const std::string& key, const PreviewResult& result)
{
    std::lock_guard lock(cache_mutex_);
    // Two workers may both have missed the same key and made its preview; removing the earlier
    // entry keeps each key in the list once.
    cache_.remove_if([&](const auto& entry) { return entry.first == key; });
    cache_.emplace_back(key, result);
    while (cache_.size() > cache_size_) cache_.pop_front();
}

// Picks the preview by the kind that the extension stands for. What the chosen method throws is
// left to preview_sync(), so the methods below handle only failures that need a message of their
// own.
PreviewResult PreviewService::dispatch(const fs::path& path, int request_id, int page, double zoom,
                                       const std::string& locale)
{
    // Folders, pipes and devices stop here, before anything tries to read them.
    if (!fs::is_regular_file(path)) return message_result(path, request_id, PreviewKind::Error, SOFT_ERROR);
    switch (classify_extension(file_extension(path))) {
    case FileKind::Pdf:
        return preview_pdf(path, request_id, page, zoom);
    case FileKind::Image:
        return preview_image(path, request_id);
    case FileKind::Docx:
        return preview_docx(path, request_id);
    case FileKind::Xlsx:
        return preview_xlsx(path, request_id, locale);
    case FileKind::Pptx:
        return preview_pptx(path, request_id, locale);
    case FileKind::Xls:
        return preview_legacy_office(path, request_id, PreviewKind::Xls);
    case FileKind::Ppt:
        return preview_legacy_office(path, request_id, PreviewKind::Ppt);
    case FileKind::Zip:
        return preview_zip(path, request_id, locale);
    case FileKind::Other:
        break;
    }
    const std::string extension = file_extension(path);
    // Files without an extension, such as a README, are tried as text; preview_text() reports them
    // as unsupported when they cannot be read as such.
    if (extension.empty() || is_text_extension(extension)) return preview_text(path, request_id, extension);
    return message_result(path, request_id, PreviewKind::Unsupported, UNAVAILABLE);
}

PreviewResult PreviewService::preview_text(const fs::path& path, int request_id, const std::string& extension)
{
    const std::optional<TextStart> start = read_text_start(path, TEXT_PREVIEW_CHARS);
    if (!start) return message_result(path, request_id, PreviewKind::Unsupported, UNAVAILABLE);
    PreviewResult result = make_result(path, request_id, PreviewKind::Text);
    if (extension == ".csv" || extension == ".tsv" || extension == ".tab") {
        // Only .csv leaves the separator open, since such files use different ones; .tsv and .tab
        // are split at tabs.
        const char separator = extension == ".csv" ? guess_separator(start->text) : '\t';
        result.table =
            parse_separated(start->text, separator, TEXT_TABLE_ROWS, TEXT_TABLE_COLUMNS, start->complete);
        // What was read holds no whole row: an empty table would say nothing.
        if (!result.table->empty() || start->text.empty()) return result;
        // The start of the file is shown as plain text instead, with no table set beside it.
        result.table.reset();
    }
    result.text = start->text;
    return result;
}

PreviewResult PreviewService::preview_pdf(const fs::path& path, int request_id, int page, double zoom)
{
    std::optional<PdfPage> raster;
    try {
        raster = rasterize_pdf_page(path, page, zoom);
    } catch (const PdfLockedError& error) {
        qCInfo(lc).noquote() << QStringLiteral("Sin vista previa: %1").arg(qstr(error.what()));
        // A locked document gets its own message; other failures to open or draw pass through to
        // preview_sync() and its general one.
        return message_result(path, request_id, PreviewKind::Error, PASSWORD_PROTECTED);
    }
    if (!raster) return message_result(path, request_id, PreviewKind::Error, SOFT_ERROR);
    PreviewResult result = make_result(path, request_id, PreviewKind::Pdf);
    result.page_count = raster->page_count;
    // What was really drawn, which may differ from what was asked: page 99 of a document with 10
    // pages comes back as index 9, and the scale may be lower than `zoom` for a very large page.
    result.page_index = raster->page_index;
    result.zoom = raster->scale;
    result.page_width = raster->width;
    result.page_height = raster->height;
    result.image = std::move(raster->image);
    return result;
}

PreviewResult PreviewService::preview_image(const fs::path& path, int request_id)
{
    if (file_extension(path) == ".svg") {
        return image_result(path, request_id, PreviewKind::Image, render_svg(path, IMAGE_MAX_EDGE));
    }
    return image_result(path, request_id, PreviewKind::Image,
                        shrink_to_fit(decode_image(path, IMAGE_MAX_EDGE), IMAGE_MAX_EDGE));
}

PreviewResult PreviewService::preview_docx(const fs::path& path, int request_id)
{
    // Read once for both the picture and the text; a file that cannot be
    // read fails before the system is asked for a thumbnail.
    const office::DocxDocument document = office::read_docx(path);
    QImage image = thumbnail_(path);
    // A null image means that the system has no thumbnail to offer; the picture is then drawn from
    // the document already read. The text below comes from that document in either case.
    if (image.isNull()) image = detail::render_docx_document(document);
    PreviewResult result = image_result(path, request_id, PreviewKind::Docx, std::move(image));
    result.text = join_texts(document.paragraph_texts(), DOCX_PARAGRAPHS, EMPTY_DOCUMENT_TEXT);
    return result;
}

PreviewResult PreviewService::preview_xlsx(const fs::path& path, int request_id, const std::string& locale)
{
    // The drawing shows the first 18 rows and 8 columns of the same read.
    std::optional<office::XlsxSheet> sheet = office::read_active_sheet(path, XLSX_ROWS, XLSX_COLS);
    QImage image = thumbnail_(path);
    if (image.isNull()) image = detail::render_xlsx_sheet(sheet, nullptr, locale);
    PreviewResult result = image_result(path, request_id, PreviewKind::Xlsx, std::move(image));
    // The rows are moved out last, after the drawing has used them. A workbook without an active
    // sheet gives an empty table.
    result.table = sheet ? std::move(sheet->rows) : PreviewTable();
    return result;
}

PreviewResult PreviewService::preview_pptx(const fs::path& path, int request_id, const std::string& locale)
{
    const office::PptxPresentation presentation = office::read_pptx(path);
    QImage image = thumbnail_(path);
    if (image.isNull()) image = detail::render_pptx_presentation(presentation, nullptr, locale);
    std::vector<std::string> texts;
    if (presentation.first_slide) {
        for (const office::PptxShape& shape : presentation.first_slide->shapes) {
            if (shape.has_text_frame) texts.push_back(shape.text());
        }
    }
    PreviewResult result = image_result(path, request_id, PreviewKind::Pptx, std::move(image));
    // The limit is the number of texts, so none is left out. Without a slide or without text
    // frames the list is empty, the limit is 0 and the fallback text appears.
    result.text = join_texts(texts, texts.size(), EMPTY_SLIDE_TEXT);
    return result;
}

// These formats have no reader here, so the system's thumbnail is the only source: without one the
// file counts as unsupported, and with one the result holds a picture but no text or table.
PreviewResult PreviewService::preview_legacy_office(const fs::path& path, int request_id, PreviewKind kind)
{
    QImage image = thumbnail_(path);
    if (image.isNull()) return message_result(path, request_id, PreviewKind::Unsupported, UNAVAILABLE);
    return image_result(path, request_id, kind, std::move(image));
}

PreviewResult PreviewService::preview_zip(const fs::path& path, int request_id, const std::string& locale)
{
    const std::vector<ZipEntryStat> entries = ZipArchive(path).entries();
    PreviewResult result = image_result(path, request_id, PreviewKind::Zip,
                                        detail::render_zip_listing(path_to_utf8(path.filename()), entries, nullptr, locale));
    // The picture is given every entry, while the list of names stops at ZIP_NAME_LIMIT, so an
    // archive with very many files does not fill the result.
    for (std::size_t i = 0; i < entries.size() && i < ZIP_NAME_LIMIT; ++i) result.zip_names.push_back(entries[i].name);
    return result;
}

}  // namespace tarnfold

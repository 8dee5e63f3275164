// SPDX-License-Identifier: AGPL-3.0-or-later
// Previews of files computed on two worker threads, delivered to the UI
// thread through the caller's one-shot timer, only for the latest request,
// with a small cache of recent results.
#pragma once

#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tarnfold/models/preview_result.h"
#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/worker_pool.h"

namespace tarnfold {

inline constexpr int CACHE_SIZE = 10;
inline constexpr double DEFAULT_ZOOM = 1.5;  // only page 0 at this scale is cached
inline constexpr double MAX_ZOOM = 3.0;
inline constexpr int IMAGE_MAX_EDGE = 2000;
inline constexpr int DOCX_PARAGRAPHS = 40;
inline constexpr int XLSX_ROWS = 20;
inline constexpr int XLSX_COLS = 10;
inline constexpr int ZIP_NAME_LIMIT = 500;
// What closing the application waits for a preview still being made.
inline constexpr std::chrono::milliseconds SHUTDOWN_GRACE{500};

class PreviewService {
public:
    using Task = std::function<void()>;
    // Runs `task` once, `delay_ms` milliseconds later, on the UI thread. It
    // may throw (for instance when its window is gone).
    using ScheduleFn = std::function<void(int delay_ms, Task task)>;
    using ResultFn = std::function<void(const PreviewResult&)>;
    // The operating system's thumbnail of a file, or a null image.
    using ThumbnailFn = std::function<QImage(const std::filesystem::path&)>;

    // `thumbnail` defaults to render_os_thumbnail; tests pass a stand-in.
    explicit PreviewService(int max_workers = 2, int cache_size = CACHE_SIZE, ThumbnailFn thumbnail = {});
    // Waits for a job that is still running.
    ~PreviewService();
    PreviewService(const PreviewService&) = delete;
    PreviewService& operator=(const PreviewService&) = delete;

    // UI thread only. Starts the preview on a worker and polls for it through
    // `schedule`, first after 20 ms and then every 40 ms; `callback` gets the
    // result on the UI thread if no request or invalidate came in between.
    // Returns the request's identifier.
    int request(const std::filesystem::path& path, const ScheduleFn& schedule, ResultFn callback, int page = 0,
                double zoom = DEFAULT_ZOOM);
    // UI thread only. Makes every earlier request undeliverable and stops
    // its work at the next step; returns the new latest identifier.
    int invalidate();
    // True exactly for the latest identifier.
    bool should_deliver(int request_id) const;

    // The preview itself, on any thread; never throws for a bad file. Words
    // drawn in pictures are in `locale`, by default the interface's language
    // (read on the calling thread).
    PreviewResult preview_sync(const std::filesystem::path& path, int request_id, int page = 0,
                               double zoom = DEFAULT_ZOOM, std::string locale = {});

    // When the application closes: nothing more is delivered, queued jobs
    // are dropped and running ones asked to stop at their next step; then
    // waits up to `grace` for the workers to end. False when one is still in
    // a job, stuck in a system call perhaps (a file on a hung network mount):
    // destroying the service would wait for it (see exit_if_previews_stuck).
    // A later call waits no longer than the first one's bound.
    bool shutdown(std::chrono::milliseconds grace = SHUTDOWN_GRACE);

    // Whether pictures of `kind` may hold words of the interface's language.
    static bool draws_words(PreviewKind kind)
    {
        return kind == PreviewKind::Zip || kind == PreviewKind::Xlsx || kind == PreviewKind::Pptx;
    }

    // The cache key: the path with every link resolved, ":", and the
    // modification time in seconds in its shortest exact decimal form
    // ("/data/a.pdf:1700000000.25"). Throws std::filesystem::filesystem_error.
    static std::string cache_key(const std::filesystem::path& path);

private:
    struct Delivery;

    static void poll(const std::shared_ptr<Delivery>& delivery);

    PreviewResult dispatch(const std::filesystem::path& path, int request_id, int page, double zoom,
                           const std::string& locale);
    PreviewResult preview_pdf(const std::filesystem::path& path, int request_id, int page, double zoom);
    PreviewResult preview_image(const std::filesystem::path& path, int request_id);
    PreviewResult preview_docx(const std::filesystem::path& path, int request_id);
    PreviewResult preview_xlsx(const std::filesystem::path& path, int request_id, const std::string& locale);
    PreviewResult preview_pptx(const std::filesystem::path& path, int request_id, const std::string& locale);
    PreviewResult preview_legacy_office(const std::filesystem::path& path, int request_id, PreviewKind kind);
    PreviewResult preview_text(const std::filesystem::path& path, int request_id, const std::string& extension);
    PreviewResult preview_zip(const std::filesystem::path& path, int request_id, const std::string& locale);

    std::optional<PreviewResult> cache_get(const std::string& key);
    void cache_put(const std::string& key, const PreviewResult& result);

    // The latest identifier, shared with pending polls so that a poll that
    // outlives the service does nothing.
    std::shared_ptr<int> latest_;
    std::size_t cache_size_;
    ThumbnailFn thumbnail_;
    std::mutex cache_mutex_;
    std::list<std::pair<std::string, PreviewResult>> cache_;  // least recently used first
    // The flags of requests not yet finished: a newer request cancels the
    // older ones, so the file the user stops on does not wait for them.
    std::mutex flags_mutex_;
    std::map<int, std::shared_ptr<CancelFlag>> flags_;
    std::optional<std::chrono::steady_clock::time_point> shutdown_deadline_;
    // Last: its jobs use the cache, the thumbnail function and the flags.
    WorkerPool pool_;

    void cancel_all_but(int request_id);
};

// The end of a process once `service` was shut down: returns when its
// workers have ended, and the caller destroys everything as usual. A worker
// still in a job may never come back, and joining it would keep the process
// alive for ever: then `clean_up` runs (what must not be skipped, such as
// removing temporary files) and the process ends at once with `status`,
// destroying nothing that worker may still use.
void exit_if_previews_stuck(PreviewService& service, int status, const std::function<void()>& clean_up);

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/preview_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "sample_files.h"
#include "support/gui_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tarnfold/preview/pdf_raster.h"
#include "tarnfold/preview/text_preview.h"
#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {
namespace {

// Drives the preview service with a scheduler run by hand and a thumbnail source that can hold
// jobs back, so each test decides when a poll looks and when a job may end. A request starts a job
// on a worker and schedules a poll; the poll hands a finished result to the callback or schedules
// another look. The preview_sync tests skip that path and check the computed result and its cache
// directly. The closing tests shut the service down around running or stuck jobs. This initializer
// installs the GUI application before any test runs.
const auto* const gui_environment = testing::install_gui_app();

namespace fs = std::filesystem;
using testing::TempDir;
using Task = PreviewService::Task;

// Log lines are counted under this category, so the exact counts below cover only what the service
// itself reports.
constexpr const char* CATEGORY = "tarnfold.preview.preview_service";

// Polls run when the test says so. A poll whose job is still running queues
// the next one, so running the queue dry also waits for the workers.
class ManualScheduler {
public:
    // The returned function keeps a pointer to this scheduler, so the scheduler must outlive every
    // copy the service holds.
    PreviewService::ScheduleFn fn()
    {
        return [this](int delay_ms, Task task) {
            // delays only grows while queue shrinks as tasks run, so it stays a full history of
            // the waits asked for.
            delays.push_back(delay_ms);
            queue.push_back(std::move(task));
        };
    }

    void run_one()
    {
        // The task is taken off the queue before it runs, because running it may push the next
        // poll onto the same queue.
        Task task = std::move(queue.front());
        queue.pop_front();
        task();
    }

    void run_all()
    {
        // A job that does not end would keep requeueing its poll. The deadline turns that into a
        // failed test instead of an endless loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!queue.empty()) {
            run_one();
            std::this_thread::yield();
            // ASSERT leaves only this function, not the test that called it, so the caller's own
            // checks still run afterwards.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a preview never finished";
        }
    }

    std::vector<int> delays;
    std::deque<Task> queue;
};

// A stand-in for the system's thumbnails that holds each job until the test
// opens its file's gate, and may hand out a picture.
class Thumbnails {
public:
    QImage operator()(const fs::path& path)
    {
        // A unique_lock is needed because the wait has to release the mutex; otherwise no test
        // thread could open a gate while a job waits.
        std::unique_lock lock(mutex_);
        // Counted before the wait, so a job held at its gate is already included. wait_for_calls()
        // depends on this to know that a worker is occupied.
        ++calls_;
        // Gates go by file name without the folder. The condition is tested before sleeping, so a
        // gate opened before the job arrives does not block it.
        opened_.wait(lock, [&] { return all_open_ || open_.count(path.filename().string()) > 0; });
        // Until give() is called this is a null image, which the service takes as no system
        // thumbnail.
        return picture_;
    }

    void open(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        open_.insert(name);
        // Several workers may be waiting for different names, so all of them are woken and each
        // checks its own.
        opened_.notify_all();
    }

    void open_all()
    {
        std::lock_guard lock(mutex_);
        all_open_ = true;
        opened_.notify_all();
    }

    void give(QImage picture)
    {
        std::lock_guard lock(mutex_);
        picture_ = std::move(picture);
    }

    int calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Until `count` jobs have reached the thumbnail step.
    void wait_for_calls(int count)
    {
        while (calls() < count) std::this_thread::yield();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::set<std::string> open_;
    bool all_open_ = false;
    int calls_ = 0;
    QImage picture_;
};

class PreviewServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Resetting the service with a gate still closed would wait for a worker that cannot
        // finish.
        thumbnails_->open_all();  // no worker may stay blocked when the service waits for them
        service_.reset();
    }

    PreviewService& service() { return *service_; }

    // Gates open unless a test closes them first by calling hold().
    void hold() { held_ = true; }

    fs::path docx(const std::string& name, const std::vector<std::string>& paragraphs = {"text"})
    {
        const fs::path path = dir_.path() / name;
        samples::write_docx_paragraphs(path, paragraphs);
        // Because the gate is opened here, hold() must come before the file is made. Calling it
        // later leaves this file's gate open.
        if (!held_) thumbnails_->open(name);
        return path;
    }

    // Callback that records what reaches it.
    PreviewService::ResultFn recorder() { return [this](const PreviewResult& r) { delivered_.push_back(r); }; }

    TempDir dir_;
    // Declared before service_ because the service's initializer copies this pointer. The lambda
    // holds its own copy, so the workers can still reach the gates whatever happens to the
    // fixture's pointer.
    std::shared_ptr<Thumbnails> thumbnails_ = std::make_shared<Thumbnails>();
    // Two workers: the tests below fill both to force a third job to wait in the queue.
    std::unique_ptr<PreviewService> service_ = std::make_unique<PreviewService>(
        2, CACHE_SIZE, [t = thumbnails_](const fs::path& p) { return (*t)(p); });
    ManualScheduler scheduler_;
    std::vector<PreviewResult> delivered_;
    bool held_ = false;
};

TEST_F(PreviewServiceTest, PollsAfter20ThenEvery40AndDelivers)
{
    hold();
    const fs::path path = docx("a.docx");
    const int id = service().request(path, scheduler_.fn(), recorder());
    EXPECT_EQ(id, 1);
    // The request itself only queues one poll, after 20 ms. Nothing is delivered until the test
    // runs it.
    ASSERT_EQ(scheduler_.delays, std::vector<int>{20});
    scheduler_.run_one();  // the job is held: look again later
    EXPECT_EQ(scheduler_.delays, (std::vector<int>{20, 40}));
    EXPECT_TRUE(delivered_.empty());

    thumbnails_->open("a.docx");
    scheduler_.run_all();
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].request_id, 1);
    EXPECT_EQ(delivered_[0].kind, PreviewKind::Docx);
    EXPECT_EQ(delivered_[0].path, path);
    // How many polls it takes depends on the worker's speed, so the test checks each wait after
    // the first and not their number.
    for (std::size_t i = 1; i < scheduler_.delays.size(); ++i) EXPECT_EQ(scheduler_.delays[i], 40);
}

TEST_F(PreviewServiceTest, OnlyTheLatestRequestIsDelivered)
{
    hold();
    // Both files are held, one on each worker, so the test can make them finish in the opposite
    // order to the requests.
    const fs::path first = docx("first.docx"), second = docx("second.docx");
    service().request(first, scheduler_.fn(), recorder());
    const int latest = service().request(second, scheduler_.fn(), recorder());
    thumbnails_->open("second.docx");
    while (delivered_.empty() && !scheduler_.queue.empty()) scheduler_.run_one();
    thumbnails_->open("first.docx");  // the first finishes last
    scheduler_.run_all();
    // The first job does produce a result, but its id is no longer the latest when its poll looks,
    // so the result is dropped.
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].request_id, latest);
    EXPECT_EQ(delivered_[0].path, second);
}

TEST_F(PreviewServiceTest, InvalidateMakesEarlierRequestsUndeliverable)
{
    hold();
    const int id = service().request(docx("a.docx"), scheduler_.fn(), recorder());
    EXPECT_TRUE(service().should_deliver(id));
    // invalidate() takes the next id without starting a job: after request 1 it returns 2, and the
    // request at the end gets 3.
    const int latest = service().invalidate();
    EXPECT_EQ(latest, id + 1);
    EXPECT_FALSE(service().should_deliver(id));
    EXPECT_TRUE(service().should_deliver(latest));
    // The job is allowed to finish, which shows that the empty delivery list comes from the
    // outdated id and not from a job still waiting.
    thumbnails_->open_all();
    scheduler_.run_all();
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(service().request(docx("b.docx"), scheduler_.fn(), recorder()), latest + 1);
}

TEST_F(PreviewServiceTest, ShutdownCancelsQueuedJobsAndDeliversNothing)
{
    hold();
    // Two jobs occupy both workers; the third waits in the queue.
    service().request(docx("a.docx"), scheduler_.fn(), recorder());
    // Waits until the first job is inside the thumbnail step. A newer request stops an older one
    // before its next step, so asking for the second file too early could keep this job from
    // occupying its worker.
    thumbnails_->wait_for_calls(1);
    service().request(docx("b.docx"), scheduler_.fn(), recorder());
    thumbnails_->wait_for_calls(2);
    const fs::path queued = docx("c.docx");
    service().request(queued, scheduler_.fn(), recorder());
    testing::LogCapture logs;
    // The 50 ms run out while both jobs are held, so shutdown() reports that work is still going
    // on.
    EXPECT_FALSE(service().shutdown(std::chrono::milliseconds(50))) << "two jobs are still held";
    thumbnails_->open_all();
    scheduler_.run_all();
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(thumbnails_->calls(), 2);  // the queued job never ran
    const auto messages = logs.messages(CATEGORY);
    // One line, for the queued job that was cancelled. The two that were already running add none.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("Error al obtener la vista previa de " + qstr(queued)))
        << messages[0].toStdString();
}

// A request overtaken by a newer one stops before its next step: one still
// queued never starts, so the file the user stops on comes at once.
TEST_F(PreviewServiceTest, OvertakenRequestsStop)
{
    hold();
    service().request(docx("a.docx"), scheduler_.fn(), recorder());
    thumbnails_->wait_for_calls(1);
    service().request(docx("b.docx"), scheduler_.fn(), recorder());
    thumbnails_->wait_for_calls(2);
    // Both workers are busy, so this request can only wait in the queue, where the next one
    // overtakes it.
    service().request(docx("skipped.docx"), scheduler_.fn(), recorder());
    const int latest = service().request(docx("wanted.docx"), scheduler_.fn(), recorder());
    thumbnails_->open_all();
    scheduler_.run_all();
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].request_id, latest);
    EXPECT_EQ(delivered_[0].kind, PreviewKind::Docx);
    // The three calls are a.docx, b.docx and wanted.docx; skipped.docx did not reach the thumbnail
    // step.
    EXPECT_EQ(thumbnails_->calls(), 3) << "the overtaken queued request read nothing";
}

// A page being drawn for a request nobody waits for stops through MuPDF's cookie.
TEST_F(PreviewServiceTest, CancelledPdfDrawingStops)
{
    const fs::path path = dir_.path() / "a.pdf";
    samples::write_pdf(path, {"page"});
    CancelFlag flag;
    // The drawing function takes no flag; it sees this one through the scope. The first call, with
    // the flag clear, shows that the page can be drawn.
    const CancelScope scope(flag);
    EXPECT_TRUE(rasterize_pdf_page(path, 0, 1.5));
    flag.cancel();
    EXPECT_THROW(rasterize_pdf_page(path, 0, 1.5), Cancelled);
}

TEST_F(PreviewServiceTest, FailingSchedulersEndOnlyTheirOwnRequest)
{
    testing::LogCapture logs;
    // Throws before any poll is queued. The request still returns its id, and the failure goes to
    // the log instead of the caller.
    const auto broken = [](int, Task) { throw std::runtime_error("window gone"); };
    EXPECT_EQ(service().request(docx("a.docx"), broken, recorder()), 1);
    ASSERT_EQ(logs.messages(CATEGORY).size(), 1u);
    EXPECT_TRUE(logs.messages(CATEGORY)[0].startsWith("No se pudo programar la vista previa\n"));
    EXPECT_TRUE(logs.messages(CATEGORY)[0].contains("window gone"));

    // A scheduler that works once, so the first look finds the job held and cannot look again.
    hold();
    int calls = 0;
    // The first call is passed on, so the poll gets queued. When it runs and finds the job held,
    // asking for another look is the second call, which throws and gives the different
    // "reprogramar" message.
    const auto once = [&](int delay_ms, Task task) {
        if (calls++ > 0) throw std::runtime_error("timer gone");
        scheduler_.fn()(delay_ms, std::move(task));
    };
    service().request(docx("b.docx"), once, recorder());
    logs.clear();
    scheduler_.run_all();
    ASSERT_EQ(logs.messages(CATEGORY).size(), 1u);
    EXPECT_TRUE(logs.messages(CATEGORY)[0].startsWith("No se pudo reprogramar la vista previa\n"));

    thumbnails_->open_all();
    service().request(docx("c.docx"), scheduler_.fn(), recorder());
    scheduler_.run_all();
    ASSERT_EQ(delivered_.size(), 1u);
    // The two failed requests used up ids 1 and 2. The third still works, so neither failure left
    // the service unusable.
    EXPECT_EQ(delivered_[0].request_id, 3);
}

TEST_F(PreviewServiceTest, PollsThatOutliveTheServiceDoNothing)
{
    service().request(docx("a.docx"), scheduler_.fn(), recorder());
    thumbnails_->open_all();
    // The service goes away while its poll is still queued here. Running that poll must find out
    // that the service is gone without touching it.
    service_.reset();
    scheduler_.run_all();
    EXPECT_TRUE(delivered_.empty());
}

// ---- preview_sync ----

void write_file(const fs::path& path, const std::string& content)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // service can read the content at once. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

void set_mtime(const fs::path& path, double seconds)
{
    // Whole seconds and the fraction are converted apart to keep the fraction exact: 1700000000.5
    // becomes 1700000000 seconds and 500000000 nanoseconds. A double holding the full nanosecond
    // count would lose the last digits.
    const double whole = std::floor(seconds);
    const auto when = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(static_cast<std::int64_t>(whole)) +
        std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9)));
    // file_clock may count from a different epoch than the system clock, so the time is converted
    // and not just cast.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

TEST_F(PreviewServiceTest, KindsWithoutAPreviewOfTheirOwn)
{
    thumbnails_->open_all();
    fs::create_directory(dir_.path() / "folder.pdf");
    write_file(dir_.path() / "tool.bin", "hello");
    // The length is given because the content has zero bytes, where a plain C string would end.
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape.
    write_file(dir_.path() / "core", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10));
    write_file(dir_.path() / "old.xls", "legacy");
    write_file(dir_.path() / "old.ppt", "legacy");
    // A missing file and a folder with a document's extension are errors. Files that exist but
    // have no preview of their own are only unsupported, and none of the six writes to the log.
    const struct {
        const char* name;
        PreviewKind kind;
        const char* message;
    } cases[] = {
        {"missing.pdf", PreviewKind::Error, SOFT_ERROR},      {"folder.pdf", PreviewKind::Error, SOFT_ERROR},
        {"tool.bin", PreviewKind::Unsupported, UNAVAILABLE},  {"core", PreviewKind::Unsupported, UNAVAILABLE},
        {"old.xls", PreviewKind::Unsupported, UNAVAILABLE},   {"old.ppt", PreviewKind::Unsupported, UNAVAILABLE},
    };
    testing::LogCapture logs;
    for (const auto& c : cases) {
        const PreviewResult r = service().preview_sync(dir_.path() / c.name, 7);
        EXPECT_EQ(r.request_id, 7) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_TRUE(r.image.isNull()) << c.name;
    }
    EXPECT_TRUE(logs.messages(CATEGORY).empty());

    // With a system thumbnail the legacy files are previewed by it.
    QImage thumbnail(320, 200, QImage::Format_RGB888);
    thumbnail.fill(Qt::blue);
    thumbnails_->give(thumbnail);
    // The earlier loop cached "unsupported" for this file, and a thumbnail appearing later does
    // not change the cache key; the new time does.
    set_mtime(dir_.path() / "old.xls", 1e9);  // a new modification time: not the cached answer
    const PreviewResult xls = service().preview_sync(dir_.path() / "old.xls", 8);
    EXPECT_EQ(xls.kind, PreviewKind::Xls);
    EXPECT_EQ(xls.image.size(), QSize(320, 200));
    // Without a page size of its own to report, the preview gives the thumbnail's size as the page
    // size.
    EXPECT_EQ(xls.page_width, 320);
    EXPECT_EQ(xls.page_height, 200);
    EXPECT_FALSE(xls.message);
}

TEST_F(PreviewServiceTest, MissingFilesAreNotCached)
{
    const fs::path path = dir_.path() / "later.docx";
    // The path does not exist yet. If this error were cached, the second call would return it
    // again although the file has since been created.
    EXPECT_EQ(service().preview_sync(path, 1).kind, PreviewKind::Error);
    docx("later.docx");
    EXPECT_EQ(service().preview_sync(path, 2).kind, PreviewKind::Docx);
}

TEST_F(PreviewServiceTest, PdfPagesAndScales)
{
    const fs::path path = dir_.path() / "three.pdf";
    samples::write_pdf(path, {"one", "two", "three"}, 400, 300);
    // Pages are clamped to the document: 7 becomes 2, the last of three, and -3 becomes 0. Zoom is
    // clamped between 0.2 and 3.0, and the result reports the values used, not those asked for.
    const struct {
        int page;
        double zoom;
        int index;
        double used;
    } cases[] = {{0, 1.5, 0, 1.5}, {7, 1.5, 2, 1.5}, {-3, 1.5, 0, 1.5}, {1, 10.0, 1, 3.0}, {1, 0.1, 1, 0.2}};
    for (const auto& c : cases) {
        const PreviewResult r = service().preview_sync(path, 1, c.page, c.zoom);
        EXPECT_EQ(r.kind, PreviewKind::Pdf);
        EXPECT_EQ(r.page_count, 3);
        EXPECT_EQ(r.page_index, c.index) << c.page;
        EXPECT_DOUBLE_EQ(r.zoom, c.used) << c.zoom;
        // The page size stays that of the document at every zoom; only the image grows. At 1.5 the
        // 400 by 300 page becomes 600 by 450 pixels.
        EXPECT_EQ(r.page_width, 400);
        EXPECT_EQ(r.page_height, 300);
        EXPECT_EQ(r.image.size(), QSize(static_cast<int>(std::lround(400 * c.used)), static_cast<int>(std::lround(300 * c.used))));
        EXPECT_EQ(r.image.format(), QImage::Format_RGB888);
    }
    // The page is white with black text near its top-left corner.
    const QImage page = service().preview_sync(path, 1).image;
    // This point is near the bottom right corner of the 600 by 450 image, far from the text.
    EXPECT_EQ(page.pixelColor(590, 440), QColor(Qt::white));
    bool ink = false;
    // Looks for any dark pixel in the top left 300 by 150 area and stops at the first, so the
    // check does not depend on the font or on exact glyph positions.
    for (int y = 0; y < 150 && !ink; ++y) {
        for (int x = 0; x < 300 && !ink; ++x) ink = page.pixelColor(x, y).lightness() < 100;
    }
    EXPECT_TRUE(ink);
}

TEST_F(PreviewServiceTest, BrokenPdfsAreErrors)
{
    // A document without pages and one that is not a PDF at all give the same result; only the
    // second is logged.
    samples::write_pdf(dir_.path() / "empty.pdf", {});
    write_file(dir_.path() / "garbage.pdf", std::string(3000, '\x7f'));
    testing::LogCapture logs;
    for (const char* name : {"empty.pdf", "garbage.pdf"}) {
        const PreviewResult r = service().preview_sync(dir_.path() / name, 1);
        EXPECT_EQ(r.kind, PreviewKind::Error) << name;
        EXPECT_EQ(r.message, SOFT_ERROR) << name;
    }
    const auto messages = logs.messages(CATEGORY);
    ASSERT_EQ(messages.size(), 1u);  // an empty document is not a failure worth a log line
    EXPECT_TRUE(messages[0].startsWith("Error al generar vista previa de " + qstr(dir_.path() / "garbage.pdf")));
}

// A document that needs its password said so, instead of a blank page.
TEST_F(PreviewServiceTest, PasswordProtectedPdfsSaySo)
{
    testing::LogCapture logs;
    const fs::path locked = fs::path(POLLENWICK_FIXTURES_DIR) / "locked.pdf";
    const PreviewResult r = service().preview_sync(locked, 1);
    EXPECT_EQ(r.kind, PreviewKind::Error);
    // The message differs from SOFT_ERROR, so the user learns that the file is locked and not
    // damaged. It is still logged once, with the file's name.
    EXPECT_EQ(r.message, PASSWORD_PROTECTED);
    EXPECT_TRUE(r.image.isNull());
    const auto messages = logs.messages(CATEGORY);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("locked.pdf")) << messages[0].toStdString();
}

// The file is rewritten but keeps its modification time, so a cached answer
// (three pages) and a computed one (five) tell themselves apart.
TEST_F(PreviewServiceTest, OnlyPageZeroAtTheDefaultZoomIsCached)
{
    const fs::path path = dir_.path() / "doc.pdf";
    samples::write_pdf(path, {"1", "2", "3"});
    set_mtime(path, 1700000000.5);
    const PreviewResult first = service().preview_sync(path, 1);
    samples::write_pdf(path, {"1", "2", "3", "4", "5"});
    set_mtime(path, 1700000000.5);

    // 1.505 is near enough to 1.5 to count as the default and returns the cached three pages.
    // Another zoom or page reads the new file and finds five. The last case returns three again,
    // so the computed answers did not replace the cached one.
    const struct {
        int page;
        double zoom;
        int count;
    } cases[] = {{0, 1.5, 3}, {0, 1.505, 3}, {0, 2.0, 5}, {1, 1.5, 5}, {0, 1.5, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(service().preview_sync(path, 9, c.page, c.zoom).page_count, c.count) << c.page << " " << c.zoom;
    }

    const PreviewResult hit = service().preview_sync(path, 42);
    // The cached result is given the id of the current call, not the one it was first computed
    // for.
    EXPECT_EQ(hit.request_id, 42);
    EXPECT_EQ(hit.image.cacheKey(), first.image.cacheKey());  // the same pixels, not a copy

    set_mtime(path, 1700000001.0);  // touched: computed again
    EXPECT_EQ(service().preview_sync(path, 10).page_count, 5);
}

TEST_F(PreviewServiceTest, TheEleventhFileEvictsTheLeastRecentlyUsed)
{
    thumbnails_->open_all();
    std::vector<fs::path> files;
    for (int i = 0; i < 11; ++i) files.push_back(docx("f" + std::to_string(i) + ".docx"));
    for (int i = 0; i < 10; ++i) service().preview_sync(files[static_cast<std::size_t>(i)], i);
    // Each document asks for a thumbnail once while it is computed, so the number of calls tells
    // how many previews did not come from the cache.
    EXPECT_EQ(thumbnails_->calls(), 10);
    service().preview_sync(files[0], 20);  // a hit: f0 becomes the most recent
    EXPECT_EQ(thumbnails_->calls(), 10);
    // After f0 was used again, f1 is the oldest of the ten entries, so the eleventh file pushes
    // out f1.
    service().preview_sync(files[10], 21);  // evicts f1
    EXPECT_EQ(thumbnails_->calls(), 11);
    service().preview_sync(files[0], 22);
    EXPECT_EQ(thumbnails_->calls(), 11);
    service().preview_sync(files[1], 23);
    // f1 has to be computed again, the twelfth call, while f0 just before was still cached.
    EXPECT_EQ(thumbnails_->calls(), 12);
}

TEST_F(PreviewServiceTest, CacheKeyIsTheResolvedPathAndExactTime)
{
    const fs::path target = dir_.path() / "real.pdf";
    write_file(target, "x");
    fs::create_symlink(target, dir_.path() / "link.pdf");
    set_mtime(target, 1700000000.0);
    const std::string resolved = fs::canonical(target).string();
    // The link and its target share one key because the path is resolved first. A whole number of
    // seconds keeps its ".0".
    EXPECT_EQ(PreviewService::cache_key(dir_.path() / "link.pdf"), resolved + ":1700000000.0");
    set_mtime(target, 1700000000.25);
    EXPECT_EQ(PreviewService::cache_key(target), resolved + ":1700000000.25");
    // Seconds plus nanoseconds over 1e9, as the system's own float reads it;
    // dividing the whole nanosecond count instead gives ...9679005.
    using namespace std::chrono;
    fs::last_write_time(target, file_clock::from_sys(sys_time<nanoseconds>(seconds(1713720696) + nanoseconds(967900366))));
    EXPECT_EQ(PreviewService::cache_key(target), resolved + ":1713720696.9679003");
    // A file that does not exist has no key: the function throws instead of returning something
    // that could be stored.
    EXPECT_THROW(PreviewService::cache_key(dir_.path() / "gone.pdf"), fs::filesystem_error);
}

TEST_F(PreviewServiceTest, ImagesAreShrunkNeverEnlarged)
{
    // The longer side is limited to 2000 and the other follows in proportion: 300 by 4400 becomes
    // 300 * 2000 / 4400, about 136, by 2000. An image already within the limit keeps its size.
    const struct {
        const char* name;
        QSize size;
        QSize shown;
    } cases[] = {
        {"wide.png", {4000, 10}, {2000, 5}},
        {"photo.jpg", {4000, 3000}, {2000, 1500}},
        {"small.bmp", {800, 600}, {800, 600}},
        {"tall.webp", {300, 4400}, {136, 2000}},
    };
    for (const auto& c : cases) {
        QImage image(c.size, QImage::Format_ARGB32);
        image.fill(QColor(20, 120, 220));  // transparency over white: see the decoder's tests
        const fs::path path = dir_.path() / c.name;
        ASSERT_TRUE(image.save(qstr(path))) << c.name;
        const PreviewResult r = service().preview_sync(path, 1);
        EXPECT_EQ(r.kind, PreviewKind::Image) << c.name;
        EXPECT_EQ(r.image.size(), c.shown) << c.name;
        EXPECT_EQ(r.page_width, c.shown.width()) << c.name;
        EXPECT_EQ(r.page_height, c.shown.height()) << c.name;
        EXPECT_EQ(r.image.format(), QImage::Format_RGB888) << c.name;
        // Exact colours are compared only for the PNG, which is lossless; a JPEG may come back
        // slightly different.
        if (std::string(c.name) == "wide.png") {
            EXPECT_EQ(r.image.pixelColor(1000, 2), QColor(20, 120, 220));
        }
    }
    // The file starts with the real PNG signature, so recognising the type is not enough; decoding
    // has to fail and be reported.
    write_file(dir_.path() / "broken.png", "\x89PNG\r\n\x1a\n not really");
    EXPECT_EQ(service().preview_sync(dir_.path() / "broken.png", 1).kind, PreviewKind::Error);
}

// Text kinds and files without an extension show their start when it is
// UTF-8 text; separated values come as a table; anything else stays
// unavailable.
TEST_F(PreviewServiceTest, TextFilesShowTheirStartOrATable)
{
    // A million columns in each of two rows: more than is read of the file.
    std::string wide_csv;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 1'000'000; ++column) wide_csv += std::to_string(column % 10) + ",";
        // Replaces the last comma, so each row is 2,000,000 bytes long with exactly a million
        // columns and no empty one at the end.
        wide_csv.back() = '\n';
    }
    // A result has either a text or a table, not both. The byte order mark is removed and the
    // extension's case is ignored. An empty file gives an empty text, which is not the same as
    // none. In euro.csv the semicolon separates, so the comma in 1,5 stays in its cell. The 0xE9
    // byte in latin1.txt is not valid UTF-8, so no text is shown.
    const struct {
        const char* name;
        std::string content;
        PreviewKind kind;
        std::optional<std::string> text;
        std::optional<PreviewTable> table;
    } cases[] = {
        {"notes.txt", "hello\nworld\n", PreviewKind::Text, "hello\nworld\n", std::nullopt},
        {"README", "\xEF\xBB\xBFRead me first", PreviewKind::Text, "Read me first", std::nullopt},
        {"config.JSON", "{\"a\": 1}", PreviewKind::Text, "{\"a\": 1}", std::nullopt},
        {"main.cpp", "int main() {}\n", PreviewKind::Text, "int main() {}\n", std::nullopt},
        {"empty.md", "", PreviewKind::Text, "", std::nullopt},
        {"people.csv", "name,age\r\n\"Ruiz, Ana\",31\r\n", PreviewKind::Text, std::nullopt,
         PreviewTable{{"name", "age"}, {"Ruiz, Ana", "31"}}},
        {"euro.csv", "a;b;c\n1,5;2;3", PreviewKind::Text, std::nullopt, PreviewTable{{"a", "b", "c"}, {"1,5", "2", "3"}}},
        {"cols.tsv", "x\ty\n1\t2\n", PreviewKind::Text, std::nullopt, PreviewTable{{"x", "y"}, {"1", "2"}}},
        {"wide.csv", wide_csv, PreviewKind::Text, std::nullopt,
         PreviewTable{{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}},
        // Not even one row in what is read: the text itself.
        {"long-cell.csv", std::string(TEXT_PREVIEW_CHARS + 10, 'z') + ",b\n", PreviewKind::Text,
         std::string(TEXT_PREVIEW_CHARS, 'z'), std::nullopt},
        {"latin1.txt", "caf\xe9", PreviewKind::Unsupported, std::nullopt, std::nullopt},
        {"blob", std::string("PK\x03\x04\0\0", 6), PreviewKind::Unsupported, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(dir_.path() / c.name, c.content);
        const PreviewResult r = service().preview_sync(dir_.path() / c.name, 3);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_EQ(r.table, c.table) << c.name;
        EXPECT_TRUE(r.image.isNull()) << c.name;
    }
}

// GIF (its first frame), TIFF and SVG drawings are pictures too; a small
// drawing is enlarged so that it shows crisp.
TEST_F(PreviewServiceTest, GifTiffAndSvgPictures)
{
    const PreviewResult gif = service().preview_sync(fs::path(POLLENWICK_FIXTURES_DIR) / "two-frames.gif", 1);
    ASSERT_EQ(gif.kind, PreviewKind::Image);
    // A small bitmap keeps its 40 by 30 pixels; only the vector drawing below is enlarged.
    EXPECT_EQ(gif.image.size(), QSize(40, 30));
    EXPECT_EQ(gif.image.pixelColor(20, 15), QColor(255, 0, 0)) << "the first frame";

    QImage tiff_image(300, 200, QImage::Format_RGB888);
    tiff_image.fill(QColor(0, 128, 0));
    ASSERT_TRUE(tiff_image.save(qstr(dir_.path() / "scan.tiff")));
    const PreviewResult tiff = service().preview_sync(dir_.path() / "scan.tiff", 1);
    ASSERT_EQ(tiff.kind, PreviewKind::Image);
    EXPECT_EQ(tiff.image.size(), QSize(300, 200));
    EXPECT_EQ(tiff.image.pixelColor(10, 10), QColor(0, 128, 0));

    write_file(dir_.path() / "logo.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20' viewBox='0 0 40 20'>"
               "<rect width='20' height='20' fill='#0000ff'/></svg>");
    const PreviewResult svg = service().preview_sync(dir_.path() / "logo.svg", 1);
    ASSERT_EQ(svg.kind, PreviewKind::Image);
    // The 40 by 20 drawing is scaled by 12.8 so that its longer side is 512. The blue square then
    // covers x from 0 to 256: the point at 100 is inside it and the one at 400 is outside.
    EXPECT_EQ(svg.image.size(), QSize(512, 256));
    EXPECT_EQ(svg.image.pixelColor(100, 128), QColor(0, 0, 255));
    EXPECT_EQ(svg.image.pixelColor(400, 128), QColor(255, 255, 255)) << "transparent parts over white";

    write_file(dir_.path() / "broken.svg", "<svg");
    EXPECT_EQ(service().preview_sync(dir_.path() / "broken.svg", 1).kind, PreviewKind::Error);
}

TEST_F(PreviewServiceTest, WordTextAndPicture)
{
    thumbnails_->open_all();
    std::vector<std::string> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back("  paragraph " + std::to_string(i) + "\t");
    // A paragraph of spaces among the first ones. It must neither appear in the text nor use up
    // one of the forty places.
    sixty.insert(sixty.begin() + 3, "   ");
    const PreviewResult many = service().preview_sync(docx("many.docx", sixty), 1);
    EXPECT_EQ(many.kind, PreviewKind::Docx);
    std::string expected;
    // The first forty paragraphs that are not blank, trimmed and separated by an empty line:
    // "paragraph 0" to "paragraph 39".
    for (int i = 0; i < 40; ++i) expected += (i ? "\n\nparagraph " : "paragraph ") + std::to_string(i);
    EXPECT_EQ(many.text, expected);
    EXPECT_EQ(many.image.size(), QSize(842, 1068));  // drawn: no system thumbnail
    EXPECT_EQ(many.page_width, 842);

    EXPECT_EQ(service().preview_sync(docx("blank.docx", {"", "  ", "\t"}), 1).text, EMPTY_DOCUMENT_TEXT);

    QImage thumbnail(300, 400, QImage::Format_RGB888);
    thumbnail.fill(Qt::green);
    // A system thumbnail replaces the drawn picture, but the text still comes from the document.
    thumbnails_->give(thumbnail);
    const PreviewResult native = service().preview_sync(docx("native.docx"), 1);
    EXPECT_EQ(native.image.size(), QSize(300, 400));
    EXPECT_EQ(native.text, "text");
}

TEST_F(PreviewServiceTest, SpreadsheetTableAndPicture)
{
    thumbnails_->open_all();
    std::string rows;
    for (int r = 1; r <= 25; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 12; ++c) {
            // Each value tells its position: r * 100 + c makes the first cell of row 20 the number
            // 2000. With 25 rows of 12 columns, the sheet is larger than the table in both
            // directions.
            rows += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r) + "\"><v>" +
                    std::to_string(r * 100 + c) + "</v></c>";
        }
        rows += "</row>";
    }
    const fs::path big = dir_.path() / "big.xlsx";
    samples::write_xlsx(big, "Big", rows);
    const PreviewResult r = service().preview_sync(big, 1);
    EXPECT_EQ(r.kind, PreviewKind::Xlsx);
    ASSERT_TRUE(r.table);
    ASSERT_EQ(r.table->size(), 20u);
    EXPECT_EQ(r.table->front(), (std::vector<std::string>{"100", "101", "102", "103", "104", "105", "106", "107",
                                                           "108", "109"}));
    EXPECT_EQ(r.table->back().front(), "2000");
    // The height comes to 656. The picture has a lower row limit than the table, so the two cannot
    // be checked against one number.
    EXPECT_EQ(r.image.size(), QSize(868, 64 + 19 * 28 + 28 + 32));  // the picture shows 18 rows

    const fs::path none = dir_.path() / "none.xlsx";
    samples::write_xlsx_without_sheets(none);
    const PreviewResult empty = service().preview_sync(none, 1);
    EXPECT_EQ(empty.kind, PreviewKind::Xlsx);
    // The table is present but empty, which differs from the missing table of other kinds.
    EXPECT_EQ(empty.table, PreviewTable{});
    EXPECT_EQ(empty.image.size(), QSize(868, 152));
}

TEST_F(PreviewServiceTest, PresentationText)
{
    thumbnails_->open_all();
    const fs::path none = dir_.path() / "none.pptx";
    // The empty fixture has no slides. The preview is still a presentation, with a fixed text and
    // a drawn picture.
    samples::write_pptx(none, {});
    const PreviewResult empty = service().preview_sync(none, 1);
    EXPECT_EQ(empty.kind, PreviewKind::Pptx);
    EXPECT_EQ(empty.text, EMPTY_SLIDE_TEXT);
    EXPECT_EQ(empty.image.size(), QSize(960, 540));

    samples::PptxFixture fixture;
    // Covers how shapes are joined: "  Title  " is trimmed, the empty shape adds nothing, an empty
    // line separates shapes, and lines within one shape are separated by a single newline.
    fixture.slide_trees = {samples::pptx_text_shape(2, "  Title  ", 0, 0, 9144000, 900000, "title") +
                               samples::pptx_text_shape(3, "", 0, 1000000, 9144000, 900000) +
                               samples::pptx_text_shape(4, "first\nsecond", 0, 2000000, 9144000, 900000),
                           samples::pptx_text_shape(2, "not on the first slide", 0, 0, 10, 10)};
    const fs::path deck = dir_.path() / "deck.pptx";
    samples::write_pptx(deck, fixture);
    EXPECT_EQ(service().preview_sync(deck, 1).text, "Title\n\nfirst\nsecond");
}

TEST_F(PreviewServiceTest, ZipNamesInStoredOrder)
{
    samples::ZipParts parts;
    // Names are written in falling order, so a listing that sorted them would be noticed. Of the
    // 800 entries the first 500 are kept: n800 down to n301.
    for (int i = 800; i > 0; --i) parts.emplace_back(QStringLiteral("n%1.txt").arg(i).toStdString(), "");
    const fs::path path = dir_.path() / "many.zip";
    samples::write_zip_parts(path, parts);
    const PreviewResult r = service().preview_sync(path, 1);
    EXPECT_EQ(r.kind, PreviewKind::Zip);
    ASSERT_EQ(r.zip_names.size(), 500u);
    EXPECT_EQ(r.zip_names.front(), "n800.txt");
    EXPECT_EQ(r.zip_names.back(), "n301.txt");
    EXPECT_EQ(r.image.size(), QSize(792, 884));
}

// Broken and hostile files: each gives the error result (or, for a listing
// that only declares huge sizes, a listing), never a crash or a hang.
TEST_F(PreviewServiceTest, HostileFilesGiveErrorResults)
{
    thumbnails_->open_all();
    samples::ZipParts docx_parts{{"word/document.xml", "<w:document>not closed"}};
    samples::write_zip_parts(dir_.path() / "not-xml.docx", docx_parts);
    const std::string bomb = samples::zip_bomb("word/document.xml", 70u << 20, 4096);
    write_file(dir_.path() / "bomb.docx", bomb);
    // A ZIP archive keeps its directory at the end, so the first half of the file has lost the
    // list of its entries.
    write_file(dir_.path() / "truncated.zip", bomb.substr(0, bomb.size() / 2));
    write_file(dir_.path() / "truncated.xlsx", bomb.substr(0, bomb.size() / 2));
    write_file(dir_.path() / "fake.pptx", "PK\x03\x04 nothing else");

    // The header announces 400 million pixels, about 1.6 GB at four bytes each, so the image has
    // to be refused and not decoded.
    const QByteArray png = samples::png_declaring(20000, 20000);
    write_file(dir_.path() / "huge.png", png.toStdString());

    for (const char* name : {"not-xml.docx", "bomb.docx", "truncated.zip", "truncated.xlsx", "fake.pptx", "huge.png"}) {
        const PreviewResult r = service().preview_sync(dir_.path() / name, 1);
        EXPECT_EQ(r.kind, PreviewKind::Error) << name;
        EXPECT_EQ(r.message, SOFT_ERROR) << name;
    }

    // Listing needs only the names, so the false size does not matter here, whereas the bomb above
    // must be expanded to read its text and fails.
    write_file(dir_.path() / "declared.zip", samples::zip_with_declared_size("huge.bin", "tiny", 0xF0000000));
    const PreviewResult listing = service().preview_sync(dir_.path() / "declared.zip", 1);
    EXPECT_EQ(listing.kind, PreviewKind::Zip);
    EXPECT_EQ(listing.zip_names, std::vector<std::string>{"huge.bin"});
}

// ---- closing ----

TEST_F(PreviewServiceTest, ShutdownWaitsForARunningJobUpToItsBound)
{
    hold();
    service().request(docx("a.docx"), scheduler_.fn(), recorder());
    thumbnails_->wait_for_calls(1);
    // shutdown() blocks this thread, so the gate has to be opened from another one. The 100 ms
    // give shutdown() time to start waiting first.
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        thumbnails_->open_all();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(service().shutdown(std::chrono::seconds(30))) << "the job ended in time";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "returned as it ended";
    // The checks above use EXPECT so that this line is reached even when they fail; destroying a
    // thread that was not joined would end the whole process.
    opener.join();
}

// A stand-in for the system's thumbnails stuck in a system call: it opens a
// FIFO for reading, which waits until something opens it for writing.
struct StuckThumbnail {
    fs::path fifo;
    // The service gets a copy of this object. Sharing the flag lets the test's copy see what the
    // service's copy sets, and a plain atomic could not be copied at all.
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);

    QImage operator()(const fs::path&) const
    {
        *entered = true;
        // Waits in the kernel, where no cancel flag is looked at, until the other end of the FIFO
        // is opened.
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
        return {};
    }

    void wait_until_entered() const
    {
        while (!*entered) std::this_thread::yield();
        // In open() by now, or about to be: either way the job cannot end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Lets a reader waiting in open() go on.
    void release() const
    {
        // Opening for writing wakes the waiting reader. With O_NONBLOCK the call fails at once
        // when there is no reader, so releasing too early or twice cannot hang the test.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
};

TEST(PreviewServiceClosing, AStuckJobDelaysShutdownOnlyByItsBound)
{
    TempDir dir;
    const StuckThumbnail stuck{dir.path() / "pipe"};
    ASSERT_EQ(::mkfifo(stuck.fifo.c_str(), 0600), 0);
    // Declared after the folder and the stuck thumbnail, so it is destroyed first, while the FIFO
    // still exists.
    PreviewService service(2, CACHE_SIZE, stuck);
    ManualScheduler scheduler;
    service.request(dir.write("old.xls", "legacy"), scheduler.fn(), [](const PreviewResult&) {});
    stuck.wait_until_entered();

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(service.shutdown(std::chrono::milliseconds(300)));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that shutdown() really waited; the 10 ms of slack allow for timers
    // that fire slightly early.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(1));
    start = std::chrono::steady_clock::now();
    // The second call asks for 30 seconds, but the 300 ms of the first are already spent, so it
    // returns almost at once.
    EXPECT_FALSE(service.shutdown(std::chrono::seconds(30))) << "the first call's bound holds";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    stuck.release();  // the service's end waits for its workers
}

// Does two jobs for the child process: being set tells it to take the stuck branch, and its value
// is the folder with the FIFO.
constexpr const char* STUCK_CHILD = "POLLENWICK_TEST_STUCK_PREVIEW";

// The application's last step with a job stuck in a system call: the
// process ends with its status soon after closing, and the clean-up runs.
// The test runs itself as a child process for that, which prints the time
// it started to close.
TEST(PreviewServiceClosing, AStuckJobDoesNotKeepTheProcessAlive)
{
    if (const char* folder = std::getenv(STUCK_CHILD)) {
        const StuckThumbnail stuck{fs::path(folder) / "pipe"};
        PreviewService service(2, CACHE_SIZE, stuck);
        ManualScheduler scheduler;
        service.request(fs::path(folder) / "old.xls", scheduler.fn(), [](const PreviewResult&) {});
        stuck.wait_until_entered();
        // The time is written as raw steady_clock ticks. On Linux that clock is shared by all
        // processes, so the parent can subtract this value from its own reading.
        std::printf("closing at %lld\n",
                    static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // The process is about to end abruptly, which could lose output still in the buffer, and
        // the parent needs this line.
        std::fflush(stdout);
        // Expected not to return: it runs the clean-up, which leaves the file "cleaned" behind,
        // and ends the process with status 3. The parent checks both.
        exit_if_previews_stuck(service, 3, [&] { std::ofstream(fs::path(folder) / "cleaned") << "yes"; });
        ADD_FAILURE() << "exit_if_previews_stuck returned";
        // Reached only if the call returned. Releasing the job lets the service's destructor
        // finish, so the child reports the failure instead of hanging.
        stuck.release();
        return;
    }
    TempDir dir, logs;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    dir.write("old.xls", "legacy");
    // Runs this same test program again through /proc/self/exe, with a filter for this one test
    // and the variable set, so the child goes into the branch above.
    const pid_t child = testing::spawn_tool(fs::read_symlink("/proc/self/exe").string(),
                                            {"--gtest_filter=PreviewServiceClosing.AStuckJobDoesNotKeepTheProcessAlive"},
                                            dir.path(), logs.path(), {std::string(STUCK_CHILD) + "=" + dir.path().string()});
    const testing::ToolOutcome run = testing::wait_tool(child, logs.path(), std::chrono::seconds(20));
    // Read right after the child has been waited for, so the difference covers the closing and not
    // the checks that follow.
    const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(fs::exists(dir.path() / "cleaned"));
    EXPECT_NE(run.err.find("Una vista previa sigue en curso al cerrar"), std::string::npos) << run.err;
    const std::size_t mark = run.out.find("closing at ");
    ASSERT_NE(mark, std::string::npos) << run.out;
    // 11 is the length of "closing at ", so the parse starts at the first digit.
    const long long closing = std::strtoll(run.out.c_str() + mark + 11, nullptr, 10);
    EXPECT_LT(std::chrono::steady_clock::duration(ended - closing), std::chrono::seconds(1))
        << "the process ended within a second of closing";
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "decode_pool.h"

#include <chrono>
#include <cstdio>

#include <QFile>
#include <QImageReader>
#include <QSize>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pollenwick_receive {

namespace {

// Waits that a stop request must end are cut into pieces this long: a
// signal handler cannot wake a condition variable.
constexpr std::chrono::milliseconds STOP_POLL(50);
// A picture's retries stop after this long: the hardest filmed frames take
// well under a second, a picture tiled with finder patterns takes zxing
// seconds per look.
constexpr std::chrono::milliseconds PICTURE_BUDGET(2000);

// The size a picture file's header gives, read without decoding a pixel;
// invalid when no image reader knows the file. Opened through the path
// itself, so names that are not UTF-8 work too.
QSize header_size(const std::filesystem::path& file)
{
#ifdef _WIN32
    std::FILE* handle = ::_wfopen(file.c_str(), L"rb");
#else
    std::FILE* handle = std::fopen(file.c_str(), "rb");
#endif
    if (!handle) return {};
    QFile device;
    if (!device.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fclose(handle);
        return {};
    }
    QImageReader reader(&device);
    return reader.size();
}

}  // namespace

DecodePool::DecodePool(int threads, int cells, StopCheck stop)
    : cells_(cells), stop_(std::move(stop)), capacity_(static_cast<std::size_t>(threads))
{
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

DecodePool::~DecodePool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    jobs_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void DecodePool::abandon()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    jobs_ready_.notify_all();
}

bool DecodePool::submit(Frame frame, bool wait)
{
    std::unique_lock lock(mutex_);
    const auto has_room = [this] { return jobs_.size() < capacity_; };
    if (!has_room()) {
        if (!wait) return false;
        while (!results_ready_.wait_for(lock, STOP_POLL, has_room)) {
            if (stopped()) return false;
        }
    }
    jobs_.emplace_back(submitted_++, std::move(frame));
    lock.unlock();
    jobs_ready_.notify_one();
    return true;
}

std::optional<Decoded> DecodePool::next(bool wait)
{
    if (stopped()) return std::nullopt;
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return done_.count(collected_) != 0; };
    if (!ready()) {
        if (!wait || collected_ == submitted_) return std::nullopt;
        while (!results_ready_.wait_for(lock, STOP_POLL, ready)) {
            if (stopped()) return std::nullopt;
        }
    }
    auto node = done_.extract(collected_++);
    return std::move(node.mapped());
}

void DecodePool::work()
{
    while (true) {
        std::unique_lock lock(mutex_);
        jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        auto [sequence, frame] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // Taking a picture makes room for another.
        results_ready_.notify_all();

        Decoded result;
        result.file = frame.file;
        try {
            cv::Mat grey;
            if (stopped()) {
                // Nobody takes results any more.
            } else if (!frame.file.empty()) {
                const QSize size = header_size(frame.file);
                if (const auto said = oversize(size.width(), size.height())) {
                    result.refused = *said;
                } else if (size.isValid()) {
                    grey = cv::imread(frame.file.string(), cv::IMREAD_GRAYSCALE);
                }
            } else if (frame.image.channels() == 3) {
                cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
            } else if (frame.image.channels() == 4) {
                cv::cvtColor(frame.image, grey, cv::COLOR_BGRA2GRAY);
            } else {
                grey = frame.image;
            }
            result.readable = !grey.empty() && grey.type() == CV_8UC1;
            if (result.readable) {
                const auto deadline = std::chrono::steady_clock::now() + PICTURE_BUDGET;
                result.codes = read_codes(grey, cells_, [&] {
                    return stopped() || std::chrono::steady_clock::now() > deadline;
                });
            }
        } catch (const cv::Exception&) {
            result.readable = false;
        }

        lock.lock();
        done_.emplace(sequence, std::move(result));
        lock.unlock();
        results_ready_.notify_all();
    }
}

}  // namespace pollenwick_receive

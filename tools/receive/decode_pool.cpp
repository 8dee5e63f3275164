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
    // Once opened, the QFile owns the handle and closes it on every return below; if opening
    // fails, the handle is closed here by hand.
    if (!device.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        std::fclose(handle);
        return {};
    }
    QImageReader reader(&device);
    return reader.size();
}

}  // namespace

DecodePool::DecodePool(int threads, int cells, StopCheck stop)
    : cells_(cells), stop_(std::move(stop)), capacity_(static_cast<std::size_t>(threads)),
      workers_(threads, "decode")
{
}

void DecodePool::abandon()
{
    workers_.request_stop();
}

bool DecodePool::submit(Frame frame, bool wait)
{
    if (workers_.stop_requested()) return false;
    std::unique_lock lock(mutex_);
    const auto has_room = [this] { return waiting_ < capacity_; };
    if (!has_room()) {
        if (!wait) return false;
        while (!room_.wait_for(lock, STOP_POLL, has_room)) {
            if (stopped()) return false;
        }
    }
    ++waiting_;
    lock.unlock();
    results_.push_back(workers_.submit([this, frame = std::move(frame)](std::stop_token cut) {
        {
            std::lock_guard taken(mutex_);
            --waiting_;
        }
        // Taking a picture makes room for another.
        room_.notify_all();
        return decode(frame, cut);
    }));
    return true;
}

std::optional<Decoded> DecodePool::next(bool wait)
{
    if (stopped() || workers_.stop_requested() || results_.empty()) return std::nullopt;
    std::future<Decoded>& first = results_.front();
    if (first.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!wait) return std::nullopt;
        while (first.wait_for(STOP_POLL) != std::future_status::ready) {
            if (stopped()) return std::nullopt;
        }
    }
    std::future<Decoded> result = std::move(first);
    results_.pop_front();
    return result.get();
}

Decoded DecodePool::decode(const Frame& frame, const std::stop_token& cut) const
{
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
                return stopped() || cut.stop_requested() || std::chrono::steady_clock::now() > deadline;
            });
        }
    } catch (const cv::Exception&) {
        result.readable = false;
    }
    return result;
}

}  // namespace pollenwick_receive

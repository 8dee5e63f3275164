#include "decode_pool.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pollenwick_receive {

DecodePool::DecodePool(int threads, int cells) : cells_(cells), capacity_(static_cast<std::size_t>(threads))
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

bool DecodePool::submit(Frame frame, bool wait)
{
    std::unique_lock lock(mutex_);
    const auto has_room = [this] { return jobs_.size() < capacity_; };
    if (!has_room()) {
        if (!wait) return false;
        results_ready_.wait(lock, has_room);
    }
    jobs_.emplace_back(submitted_++, std::move(frame));
    lock.unlock();
    jobs_ready_.notify_one();
    return true;
}

std::optional<Decoded> DecodePool::next(bool wait)
{
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return done_.count(collected_) != 0; };
    if (!ready()) {
        if (!wait || collected_ == submitted_) return std::nullopt;
        results_ready_.wait(lock, ready);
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
            if (!frame.file.empty()) {
                grey = cv::imread(frame.file.string(), cv::IMREAD_GRAYSCALE);
            } else if (frame.image.channels() == 3) {
                cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
            } else if (frame.image.channels() == 4) {
                cv::cvtColor(frame.image, grey, cv::COLOR_BGRA2GRAY);
            } else {
                grey = frame.image;
            }
            result.readable = !grey.empty() && grey.type() == CV_8UC1;
            if (result.readable) result.codes = read_codes(grey, cells_);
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

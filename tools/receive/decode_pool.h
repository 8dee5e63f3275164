// SPDX-License-Identifier: AGPL-3.0-or-later
// Decodes pictures on worker threads and hands the results back in the
// order the pictures were given. A picture's search for codes gets a time
// budget: past it, what was found is given back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "code_reader.h"
#include "frame_source.h"
#include "tarnfold/utils/worker_pool.h"

namespace pollenwick_receive {

struct Decoded {
    std::filesystem::path file;  // empty for a frame that came in memory
    bool readable = true;        // false: the file is no picture OpenCV reads
    std::string refused;         // why a picture was not even read (too large), else empty
    PictureCodes codes;
};

class DecodePool {
public:
    // `cells` as for read_codes. At most one picture per thread waits for a
    // thread, which bounds the memory pictures in work take. Picture files
    // are sized from their header first: one with more pixels than
    // tarnfold::MAX_DECODED_PIXELS is refused, not decoded. Once `stop`
    // turns true nothing more is decoded, no call waits any longer than a
    // moment, and results are no longer given. submit and next are called
    // from one thread.
    DecodePool(int threads, int cells, StopCheck stop = {});
    // Drops the pictures not started and cuts short those being read.
    ~DecodePool() = default;
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Queues a picture, waiting for room when `wait`; without waiting, or
    // once stopped, a picture that finds no room is dropped and false
    // returned.
    bool submit(Frame frame, bool wait);
    // The next result in order. Waits for it when `wait` and a picture is
    // pending; otherwise nothing when it is not ready.
    std::optional<Decoded> next(bool wait);

    // For a run ending on a signal: no more work is handed out. A picture
    // still being read can hold its thread inside zxing for minutes (one
    // tiled with finder patterns), so the owner does not destroy the pool,
    // whose threads still use it, and ends the process instead.
    void abandon();

private:
    Decoded decode(const Frame& frame, const std::stop_token& cut) const;
    bool stopped() const { return stop_ && stop_(); }

    int cells_;
    StopCheck stop_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t waiting_ = 0;  // pictures submitted that no thread took yet
    std::deque<std::future<Decoded>> results_;  // in the order submitted
    tarnfold::WorkerPool workers_;  // last: its tasks use the members above
};

}  // namespace pollenwick_receive

// SPDX-License-Identifier: AGPL-3.0-or-later
// Decodes pictures on worker threads and hands the results back in the
// order the pictures were given. A picture's search for codes gets a time
// budget: past it, what was found is given back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "code_reader.h"
#include "frame_source.h"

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
    // moment, and results are no longer given.
    DecodePool(int threads, int cells, StopCheck stop = {});
    ~DecodePool();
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
    void work();
    bool stopped() const { return stop_ && stop_(); }

    int cells_;
    StopCheck stop_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable jobs_ready_;
    std::condition_variable results_ready_;
    std::deque<std::pair<std::int64_t, Frame>> jobs_;
    std::map<std::int64_t, Decoded> done_;
    std::int64_t submitted_ = 0;
    std::int64_t collected_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pollenwick_receive

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/platform/os_thumbnail.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "tarnfold/platform/os_thumbnail_platform.h"
#include "tarnfold/utils/image_decode.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gets a preview image of a file from the operating system. On macOS a tool is run as a child
// process with a time limit, and the picture it leaves in a private folder is decoded; on Windows
// the pixels come from a shell helper; elsewhere the result is an empty image. What comes back
// must still pass a minimum size, and standard exceptions on the way are logged or dropped and end
// as an empty image too, so callers test for a null image.
extern char** environ;
#endif

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lc, "tarnfold.platform.os_thumbnail", QtInfoMsg)

#ifndef _WIN32

// Runs `argv` in a process group of its own with its output discarded.
// Gives its exit status, or nothing when it could not start or outran
// `timeout` (then the whole group is killed and waited for).
std::optional<int> run_with_limit(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    std::vector<char*> args;
    // posix_spawnp takes char* but does not write to the strings. The pointers borrow from argv,
    // which must stay unchanged until the child is started.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that helpers the tool starts die with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child the leader of a new group whose ID is its own pid, which is what lets
    // kill(-pid) below reach the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit status; -1 stands for that and cannot be mistaken
        // for a real one, which lies between 0 and 255.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        // The waits run 1, 2, 4, 8, 16 and then 25 ms, so a quick tool is noticed at once and a
        // slow one costs few wake-ups.
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
    kill(-pid, SIGKILL);
    int status = 0;
    // A killed child stays a zombie until it is waited for; a signal that interrupts the wait only
    // restarts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

#endif

}  // namespace

namespace detail {

QImage usable(const QImage& image)
{
    // The longer edge decides, so a narrow strip is kept as long as one side reaches MIN_EDGE.
    if (image.isNull() || std::max(image.width(), image.height()) < MIN_EDGE) return {};
    return image;
}

QImage quicklook_thumbnail(const fs::path& path, int size, const std::string& tool, std::chrono::milliseconds timeout)
{
#ifdef _WIN32
    (void)path, (void)size, (void)tool, (void)timeout;
    return {};
#else
    const fs::path folder = make_private_temp_dir("tarnfold-ql-");
    // Removes the folder on every way out of the function, exceptions included.
    struct Remove {
        const fs::path& folder;
        ~Remove() { remove_tree_quietly(folder); }
    } remove{folder};

    const std::optional<int> status =
        run_with_limit({tool, "-t", "-s", std::to_string(size), "-o", folder.string(), path.string()}, timeout);
    // An empty status also differs from 0, so a tool that did not start, ran out of time or failed
    // ends here.
    if (status != 0) return {};

    try {
        std::vector<std::pair<std::uintmax_t, fs::path>> outputs;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().find('.') == std::string::npos) continue;
            outputs.emplace_back(entry.file_size(), entry.path());
        }
        if (outputs.empty()) return {};
        // When the tool leaves several files, the one with the most bytes is taken as the picture.
        const auto largest = std::max_element(outputs.begin(), outputs.end(),
                                              [](const auto& a, const auto& b) { return a.first < b.first; });
        return to_rgb(decode_image(largest->second));
    } catch (const std::exception&) {
        return {};
    }
#endif
}

}  // namespace detail

QImage render_os_thumbnail(const fs::path& path, int size)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    QImage image;
    try {
#if defined(__APPLE__)
        image = detail::quicklook_thumbnail(path, size);
#elif defined(_WIN32)
        if (const auto pixels = detail::windows_shell_thumbnail(path, size)) {
            // This constructor only borrows the buffer, which is gone after this block, so copy()
            // gives the image its own pixels. The row length is passed because QImage would
            // otherwise expect rows padded to 4 bytes: 5 pixels take 15 bytes here, not 16.
            image = QImage(pixels->rgb.data(), pixels->width, pixels->height, pixels->width * 3,
                           QImage::Format_RGB888)
                        .copy();
        }
#else
        (void)size;
        return {};
#endif
    } catch (const std::exception& error) {
        log_failure(lc(), QtCriticalMsg,
                    QStringLiteral("No se pudo generar la miniatura nativa de %1").arg(qstr(path)), error);
        return {};
    }
    return detail::usable(image);
}

}  // namespace tarnfold

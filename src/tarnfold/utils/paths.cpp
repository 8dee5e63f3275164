// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/paths.h"

#include <QCoreApplication>

#include <system_error>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Locates the package's data folder and the extra asset folders, starting from the executable's
// own folder. The overloads without arguments pass executable_dir() to those taking exe_dir, and
// both of these ask installed_package_dir, whose empty answer means "not installed": package_dir
// then falls back to the source folder fixed at compile time, and install_roots to an empty list.
bool has_data(const fs::path& dir)
{
    std::error_code ec;
    return fs::is_directory(dir / "locales", ec);
}

// <prefix>/share/pollenwick/tarnfold for an executable in <prefix>/bin, when it exists.
fs::path installed_package_dir(const fs::path& exe_dir)
{
    if (exe_dir.empty()) return {};
    auto dir = exe_dir.parent_path() / "share" / "pollenwick" / "tarnfold";
    return has_data(dir) ? dir : fs::path();
}

}  // namespace

fs::path executable_dir()
{
    // Without an application object (tools, early start-up) ask the OS directly.
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        if (!dir.isEmpty()) return path_from_qstring(dir);
    }
#ifdef __linux__
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    // On failure the empty path below is returned, which installed_package_dir reads as not
    // installed.
    if (!ec) return exe.parent_path();
#endif
    return {};
}

fs::path package_dir(const fs::path& exe_dir)
{
    if (auto installed = installed_package_dir(exe_dir); !installed.empty()) return installed;
    return fs::path(TARNFOLD_SOURCE_PACKAGE_DIR);
}

fs::path package_dir()
{
    return package_dir(executable_dir());
}

std::vector<fs::path> install_roots(const fs::path& exe_dir)
{
    if (installed_package_dir(exe_dir).empty()) return {};
    // For /usr/bin this gives /usr/bin, /usr/bin, /usr and /.
    return {exe_dir, exe_dir, exe_dir.parent_path(), exe_dir.parent_path().parent_path()};
}

std::vector<fs::path> install_roots()
{
    return install_roots(executable_dir());
}

}  // namespace tarnfold

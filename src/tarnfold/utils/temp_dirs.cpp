#include "tarnfold/utils/temp_dirs.h"

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <QRandomGenerator>

#include "tarnfold/utils/text.h"
#else
#include <stdlib.h>
#endif

namespace tarnfold {

namespace fs = std::filesystem;

#ifdef _WIN32

fs::path make_private_dir(const fs::path& base, std::string_view prefix)
{
    // No mkdtemp here. The per-user temporary folder is already private to
    // its owner, and elsewhere the user chose the folder, so an unguessable
    // name created exclusively is enough.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 12; ++i)
            name += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
        const fs::path candidate = base / utf8_to_path(name);
        if (fs::create_directory(candidate, ec)) return candidate;
        if (ec) throw fs::filesystem_error("create_directory", candidate, ec);
    }
    throw fs::filesystem_error("create_directory", base,
                               std::make_error_code(std::errc::file_exists));
}

#else

fs::path make_private_dir(const fs::path& base, std::string_view prefix)
{
    std::string pattern = (base / std::string(prefix)).native() + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw fs::filesystem_error("mkdtemp", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    }
    return fs::path(pattern);
}

#endif

fs::path make_private_temp_dir(std::string_view prefix)
{
    return make_private_dir(fs::temp_directory_path(), prefix);
}

void remove_tree_quietly(const fs::path& folder) noexcept
{
    try {
        std::error_code ec;
        if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) {
            fs::directory_iterator it(folder, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                remove_tree_quietly(it->path());
            }
        }
        fs::remove(folder, ec);
    } catch (...) {
        // Only allocation can throw here; leaving files behind is acceptable.
    }
}

}  // namespace tarnfold

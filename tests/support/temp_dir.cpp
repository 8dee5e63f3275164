// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace tarnfold::testing {

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, hence a mutable string that holds the real
    // path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pwtest_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken away permissions on the directory, which would block the removal of
    // its contents. The error_code overloads report failures without throwing filesystem errors
    // from the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const
{
    const auto p = path_ / std::filesystem::u8path(name);
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // This also catches a failed open, for example when a parent directory in the name does not
    // exist.
    if (!out) throw std::runtime_error("write failed: " + p.string());
    return p;
}

std::filesystem::path TempDir::write(const std::string& name, const Bytes& content) const
{
    return write(name, std::string(content.begin(), content.end()));
}

Sandbox::Sandbox()
    : files_(root_.path() / "files"),
      temp_(root_.path() / "tmp"),
      tmpdir_("TMPDIR", (root_.path() / "tmp").string())
{
    // Both must exist before use: file() does not create its parent, and listing a missing
    // directory throws.
    std::filesystem::create_directories(files_);
    std::filesystem::create_directories(temp_);
}

std::filesystem::path Sandbox::file(const std::string& name, const std::string& content) const
{
    return root_.write("files/" + name, content);
}

std::vector<std::filesystem::path> Sandbox::temporaries() const
{
    return entries_of(temp_);
}

int count_temp_entries(const std::string& prefix)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> out;
    // Subdirectories are listed but not entered, and the order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path());
    return out;
}

}  // namespace tarnfold::testing

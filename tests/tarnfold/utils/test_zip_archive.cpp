// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/zip_archive.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sample_files.h"
#include "support/temp_dir.h"

namespace tarnfold {
namespace {

using testing::TempDir;

TEST(ZipArchive, ListsEntriesInStoredOrderAndReadsThem)
{
    TempDir dir;
    const auto path = dir.path() / "a.zip";
    samples::write_zip_parts(path, {{"b.txt", "bee"}, {"dir\\a.TXT", "ay"}, {"empty/", ""}});
    const ZipArchive archive(path);

    const auto entries = archive.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "b.txt");
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_EQ(entries[1].name, "dir\\a.TXT");  // names as stored; callers decide about backslashes
    EXPECT_EQ(entries[2].name, "empty/");

    EXPECT_EQ(archive.read("b.txt", 100), "bee");
    EXPECT_EQ(archive.read("DIR\\A.txt", 100), "ay");  // package part names ignore case
    EXPECT_EQ(archive.read("missing", 100), std::nullopt);
    EXPECT_EQ(archive.read("b.txt", 3), "bee");
    EXPECT_THROW(archive.read("b.txt", 2), ZipReadError);
}

TEST(ZipArchive, BrokenArchivesFailToOpen)
{
    TempDir dir;
    const auto whole = dir.path() / "whole.zip";
    samples::write_zip_parts(whole, {{"one.txt", std::string(1000, 'x')}});
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"empty.zip", ""},
             {"text.zip", "not an archive at all"},
             {"truncated.zip", bytes.substr(0, bytes.size() - 30)},
         }) {
        EXPECT_THROW(ZipArchive(dir.write(name, content)), ZipReadError) << name;
    }
}

// A bomb that admits its size is refused from the directory alone; one whose
// headers lie is stopped once it has expanded past the cap.
TEST(ZipArchive, HostileEntriesStopAtTheCap)
{
    TempDir dir;
    const ZipArchive declared(dir.write("declared.zip", samples::zip_with_declared_size("big.xml", "<a/>", 0xF0000000)));
    EXPECT_EQ(declared.entries().at(0).size, 0xF0000000u);
    EXPECT_THROW(declared.read("big.xml", 64 << 20), ZipReadError);

    const ZipArchive lying(dir.write("lying.zip", samples::zip_bomb("big.xml", 80u << 20, 1000)));
    EXPECT_EQ(lying.entries().at(0).size, 1000u);
    EXPECT_THROW(lying.read("big.xml", 16 << 20), ZipReadError);
}

TEST(ZipArchive, DamagedDataFailsToRead)
{
    TempDir dir;
    std::string bytes = samples::zip_bomb("data.bin", 100000, 100000);
    // Flip bytes inside the compressed stream (after the 30-byte header and the name).
    for (std::size_t i = 40; i < 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const ZipArchive archive(dir.write("damaged.zip", bytes));
    EXPECT_THROW(archive.read("data.bin", 1 << 20), ZipReadError);
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/zip_writer.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_reader.h"
#include "tarnfold/utils/hash_utils.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::dos_date;
using testing::dos_time;
using testing::local_time;
using testing::read_zip;
using testing::set_mtime;
using testing::TempDir;

// Writes archives with write_zip into a fresh temporary folder and reads them back with read_zip,
// comparing names, contents, methods, times and modes with the sources. The tests also hold the
// call to its other results: one digest per input, progress reports through a callback, and an
// exception when it cannot do its work. Two helpers supply the yardsticks: repeatable noise that
// hardly compresses, and the size zlib itself gives for the same data. Every test makes its own
// folder, so none depends on what another left behind.
constexpr int DEFLATE = ZIP_CM_DEFLATE;

std::string random_bytes(std::size_t size)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is
    // the low eight bits of one draw.
    std::mt19937 gen(7);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

TEST(WriteZip, StoresEveryEntryInOrderDeflatedAndReadableBackWithTheDigestOfWhatItRead)
{
    TempDir dir;
    const std::string text(50'000, 'q');
    const std::string noise = random_bytes(200'000);
    const fs::path archive = dir.path() / "out.zip";
    const fs::path noise_file = dir.write("noise.bin", noise);

    const std::vector<std::string> digests = write_zip(archive, {{dir.write("zeta.txt", text), "zeta.txt"},
                                                                 {dir.write("empty.dat", std::string()), "empty.dat"},
                                                                 {noise_file, "renamed.bin"}});

    // Digests come in the order of the inputs, in upper-case hex, and belong to the source files'
    // contents, not to the compressed data.
    EXPECT_EQ(digests, (std::vector<std::string>{
                           "E8D53A0958C35DA547243EA4FA08A2F9180526FB37CB3D5A487FA40505BE8DA5",
                           "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                           sha256_file(noise_file),
                       }));

    const auto entries = read_zip(archive);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "zeta.txt");
    EXPECT_EQ(entries[1].name, "empty.dat");
    EXPECT_EQ(entries[2].name, "renamed.bin");
    EXPECT_EQ(entries[0].content, text);
    EXPECT_EQ(entries[1].content, "");
    EXPECT_EQ(entries[2].content, noise);
    for (const auto& entry : entries) EXPECT_EQ(entry.method, DEFLATE) << entry.name;
    EXPECT_LT(fs::file_size(archive), text.size() + noise.size());
}

// Raw Deflate of `data` by zlib itself, at `level`, as a ZIP entry holds
// it (libzip asks zlib for its largest memory level).
std::size_t raw_deflate_size(const std::string& data, int level)
{
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and checksum. With them the size
    // would be a few bytes more than what the ZIP entry holds.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case, so a single call with Z_FINISH has room to end the
    // stream; a smaller buffer could return before Z_STREAM_END.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

TEST(WriteZip, DeflatesAtZlibsDefaultLevel)
{
    // Varied text whose Deflate output differs between levels 6 and 9.
    std::string text;
    std::mt19937 gen(11);
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta\n", "theta "};
    while (text.size() < 400'000) text += words[gen() % 8] + std::to_string(gen() % 1000);
    ASSERT_NE(raw_deflate_size(text, 6), raw_deflate_size(text, 9)) << "the fixture must tell the levels apart";

    TempDir dir;
    const fs::path archive = dir.path() / "out.zip";
    write_zip(archive, {{dir.write("words.txt", text), "words.txt"}});
    const auto entries = read_zip(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].content, text);
    // Equal sizes stand in for equal levels, which works only because the check above showed
    // levels 6 and 9 to give different sizes. Level 6 is what zlib takes as its default.
    EXPECT_EQ(entries[0].compressed_size, raw_deflate_size(text, 6));
}

TEST(WriteZip, KeepsModificationTimeAndPermissionBits)
{
    TempDir dir;
    // An odd second, so that the rounding shows: 05:06:07 is kept as 05:06:06 and comes back one
    // second early.
    const std::time_t modified = local_time(2021, 3, 4, 5, 6, 7);
    std::vector<ZipInput> inputs;
    const fs::perms modes[] = {fs::perms(0600), fs::perms(0644), fs::perms(0755)};
    for (fs::perms mode : modes) {
        // The mode is printed in decimal, so 0600, 0644 and 0755 give mode_384.txt, mode_420.txt
        // and mode_493.txt: three distinct names.
        const std::string name = "mode_" + std::to_string(static_cast<int>(mode)) + ".txt";
        const fs::path file = dir.write(name, "data");
        fs::permissions(file, mode);
        set_mtime(file, modified);
        inputs.push_back({file, name});
    }
    write_zip(dir.path() / "out.zip", inputs);

    const auto entries = read_zip(dir.path() / "out.zip");
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_UNIX);
        // 0100000 is the Unix type bit of a regular file; with mode 0644 the entry must hold
        // 0100644.
        EXPECT_EQ(entries[i].unix_mode(), 0100000u | static_cast<unsigned>(modes[i]));
        // The format keeps local time to two seconds.
        EXPECT_EQ(entries[i].dos_date, dos_date(2021, 3, 4));
        EXPECT_EQ(entries[i].dos_time, dos_time(5, 6, 6));
        EXPECT_EQ(entries[i].mtime, modified - 1);
    }
}

TEST(WriteZip, MarksNamesOutsideAsciiAsUtf8)
{
    TempDir dir;
    // A \x escape takes in every hex digit that follows it. Here the 'o' and the '.' end the two
    // sequences; a letter from a to f in their place would be swallowed.
    const std::string name = "informe_a\xC3\xB1o \xE2\x9C\x93.txt";  // "informe_año ✓.txt"
    write_zip(dir.path() / "out.zip", {{dir.write(name, "x"), name}});

    const auto entries = read_zip(dir.path() / "out.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
    EXPECT_TRUE(entries[0].utf8_flag());
}

TEST(WriteZip, ClampsTimesToTheRangeTheFormatHolds)
{
    struct Case {
        const char* label;
        std::time_t modified;
        std::uint16_t date;
        std::uint16_t time;
    };
    // A date outside 1980 to 2107 is replaced whole, not just its year: 1975-06-15 12:34:56
    // becomes 1980-01-01 00:00:00, and 2150 becomes the last moment the format holds. That moment
    // ends in 58, because seconds are kept in steps of two.
    const Case cases[] = {
        {"1975", local_time(1975, 6, 15, 12, 34, 56), dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {"last second of 1979", local_time(1979, 12, 31, 23, 59, 59), dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {"first second of 1980", local_time(1980, 1, 1, 0, 0, 0), dos_date(1980, 1, 1), dos_time(0, 0, 0)},
        {"last second of 2107", local_time(2107, 12, 31, 23, 59, 59), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
        {"2150", local_time(2150, 7, 1, 10, 0, 0), dos_date(2107, 12, 31), dos_time(23, 59, 58)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path file = dir.write("old.txt", "old");
        set_mtime(file, c.modified);
        // The time is read back in the file's own clock, since the file system may have kept
        // another one; the archive would then be compared with a time its source does not have.
        if (fs::last_write_time(file) != fs::file_time_type(std::chrono::file_clock::from_sys(
                                             std::chrono::system_clock::from_time_t(c.modified)))) {
            continue;  // the file system cannot hold this date
        }
        write_zip(dir.path() / "out.zip", {{file, "old.txt"}});

        const auto entries = read_zip(dir.path() / "out.zip");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].dos_date, c.date);
        EXPECT_EQ(entries[0].dos_time, c.time);
        EXPECT_EQ(entries[0].content, "old");
    }
}

TEST(WriteZip, TellsHowMuchOfTheEntriesItHasReadAndStopsWhenTheCallbackThrows)
{
    TempDir dir;
    const std::string text(300'000, 't');
    const std::string noise = random_bytes(200'000);
    const std::vector<ZipInput> inputs{{dir.write("text.txt", text), "text.txt"},
                                       {dir.write("noise.bin", noise), "noise.bin"}};

    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
    write_zip(dir.path() / "out.zip", inputs, [&](std::uint64_t done, std::uint64_t total) {
        reads.emplace_back(done, total);
    });
    // More reports than entries, so the callback runs while an entry is being read and not just at
    // its end.
    ASSERT_GT(reads.size(), 2u);
    for (std::size_t i = 1; i < reads.size(); ++i) EXPECT_GT(reads[i].first, reads[i - 1].first);
    for (const auto& [done, total] : reads) EXPECT_EQ(total, 500'000u);
    EXPECT_EQ(reads.back().first, 500'000u);
    const auto entries = read_zip(dir.path() / "out.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].content, text);
    EXPECT_EQ(entries[1].content, noise);

    // The callback's own exception comes out, not libzip's description of it.
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") {}
    };
    std::uint64_t last = 0;
    EXPECT_THROW(write_zip(dir.path() / "stopped.zip", inputs,
                           [&](std::uint64_t done, std::uint64_t) {
                               last = done;
                               // Throws inside the first entry, which is 300,000 bytes long.
                               // `last` keeps the count of the final call: with reports every
                               // 40,000 bytes the third, at 120,000, would throw, while a writer
                               // that read on would push it past 200,000.
                               if (done > 100'000) throw Stop();
                           }),
                 Stop);
    EXPECT_LT(last, 200'000u) << "stopped at once";
}

TEST(WriteZip, FailsWithADescription)
{
    // `write` sets up its own files in a fresh folder and makes the failing call; `mentions` is
    // what the error text must contain.
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> write;
        const char* mentions;
    };
    const Case cases[] = {
        {"missing source",
         [](const TempDir& dir) { write_zip(dir.path() / "out.zip", {{dir.path() / "gone.txt", "gone.txt"}}); },
         "gone.txt"},
        {"two entries with one name",
         [](const TempDir& dir) {
             // Two folders let both sources exist side by side under one file name; the clash is
             // between the entry names.
             fs::create_directories(dir.path() / "a");
             fs::create_directories(dir.path() / "b");
             write_zip(dir.path() / "out.zip",
                       {{dir.write("a/same.txt", "1"), "same.txt"}, {dir.write("b/same.txt", "2"), "same.txt"}});
         },
         "same.txt"},
        {"archive already there",
         [](const TempDir& dir) {
             dir.write("out.zip", "not mine");
             write_zip(dir.path() / "out.zip", {{dir.write("a.txt", "1"), "a.txt"}});
         },
         "out.zip"},
        {"archive folder missing",
         [](const TempDir& dir) {
             write_zip(dir.path() / "no_such_folder" / "out.zip", {{dir.write("a.txt", "1"), "a.txt"}});
         },
         ""},
        {"no entries", [](const TempDir& dir) { write_zip(dir.path() / "out.zip", {}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        try {
            c.write(dir);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/text_preview.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tarnfold {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The file is made anew under its name at each call, so a loop may write its cases one after
// another to the same path.
fs::path write(const TempDir& dir, const std::string& name, const std::string& content)
{
    const fs::path path = dir.path() / name;
    // Binary mode keeps the bytes as given. The unnamed stream is closed at the end of this
    // statement, so the whole content is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(TextStart, CutAtWholeCharacters)
{
    TempDir dir;
    // "é" takes two bytes, "😀" four (two UTF-16 units): a cut never splits one.
    const struct {
        std::string content;
        // The limit counts whole characters, neither bytes nor UTF-16 units: with a limit of 2,
        // "a😀b" keeps "a😀", which is five bytes and three units. A leading byte-order mark is
        // dropped from the text.
        std::size_t max_chars;
        std::string text;
        bool complete;
    } cases[] = {
        {"abc", 3, "abc", true},
        {"abcd", 3, "abc", false},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9", false},
        {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80", false},
        {"\xEF\xBB\xBFhi", 5, "hi", true},
        {"", 5, "", true},
    };
    for (const auto& c : cases) {
        const auto start = read_text_start(write(dir, "t.txt", c.content), c.max_chars);
        // An empty result means "not text", so the case must stop here before the result is
        // dereferenced below.
        ASSERT_TRUE(start) << c.content;
        EXPECT_EQ(start->text, c.text) << c.content;
        EXPECT_EQ(start->complete, c.complete) << c.content;
    }
}

TEST(TextStart, BinaryAndOtherEncodingsAreNotText)
{
    TempDir dir;
    // The explicit lengths keep the zero bytes, at which a plain literal would end. The second
    // content has an E9 byte that is not valid UTF-8, the third starts with the UTF-16 byte-order
    // mark.
    for (const std::string& content : {std::string("a\0b", 3), std::string("caf\xE9 au lait"),
                                       std::string("\xFF\xFEh\0i\0", 6)}) {
        EXPECT_FALSE(read_text_start(write(dir, "b.txt", content), 100)) << content;
    }
    // Only the start is judged: a later stray byte does not hide the text.
    const std::string long_text(100, 'x');
    // The zero byte is at offset 100, far past the ten characters asked for.
    EXPECT_TRUE(read_text_start(write(dir, "late.txt", long_text + std::string("\0", 1)), 10));
    // A file that cannot be opened is an error, unlike a binary one, which gives an empty result.
    EXPECT_THROW(read_text_start(dir.path() / "absent.txt", 10), std::runtime_error);
}

TEST(SeparatedValues, QuotesSeparatorsAndLimits)
{
    const struct {
        std::string text;
        char separator;
        std::size_t rows, columns;
        // False says that the text was cut, so its last cell may be cut too. "3," at the end then
        // drops its row. With three columns "1,2,3,4,5" is kept, because the separator after the 3
        // proves that cell whole, while "1,2,3" gives no row.
        bool complete;
        PreviewTable expected;
    } cases[] = {
        {"a,b\n1,2\n", ',', 10, 10, true, {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2", ',', 10, 10, true, {{"a", "b"}, {"1", "2"}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", ',', 10, 10, true, {{"x, y", "say \"hi\""}}},
        {"\"two\nlines\",z\n", ',', 10, 10, true, {{"two\nlines", "z"}}},
        {"a,,c\n", ',', 10, 10, true, {{"a", "", "c"}}},
        {"1;2;3;4\n", ';', 10, 2, true, {{"1", "2"}}},
        {"r1\nr2\nr3\n", ',', 2, 10, true, {{"r1"}, {"r2"}}},
        {"a\tb\nc\td", '\t', 10, 10, true, {{"a", "b"}, {"c", "d"}}},
        {"a,b\n1,2\n3,", ',', 10, 10, false, {{"a", "b"}, {"1", "2"}}},
        // A row cut past the columns shown is whole as far as they go.
        {"1,2,3,4,5", ',', 10, 3, false, {{"1", "2", "3"}}},
        {"1,2,3", ',', 10, 3, false, {}},
        {"", ',', 10, 10, true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_separated(c.text, c.separator, c.rows, c.columns, c.complete), c.expected) << c.text;
    }
}

TEST(SeparatedValues, SeparatorOfTheFirstLine)
{
    EXPECT_EQ(guess_separator("a,b,c\n1;2"), ',');
    // The first line alone decides: the comma in "1,5" stands on the second line and has no say.
    EXPECT_EQ(guess_separator("a;b;c\n1,5;2;3"), ';');
    EXPECT_EQ(guess_separator("\"a;b;c\",d,e\n"), ',') << "separators inside quotes do not count";
    EXPECT_EQ(guess_separator("a\tb\n"), '\t');
    // Without a separator to count, the comma is the default.
    EXPECT_EQ(guess_separator("single"), ',');
}

}  // namespace
}  // namespace tarnfold

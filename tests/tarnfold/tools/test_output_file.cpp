// SPDX-License-Identifier: AGPL-3.0-or-later
#include "output_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace pollenwick_receive {
namespace {

// The names both receivers are held to: the phone's tests read the same file.
TEST(SafeFileName, TheNamesBothReceiversSave)
{
    std::ifstream in(POLLENWICK_VECTORS_DIR "/names.json");
    ASSERT_TRUE(in) << POLLENWICK_VECTORS_DIR;
    const nlohmann::json vectors = nlohmann::json::parse(in);
    // An empty list would let the loop below pass without checking a single name.
    ASSERT_FALSE(vectors["names"].empty());
    for (const auto& vector : vectors["names"]) {
        const std::string announced = vector["announced"];
        const std::string saved = vector["saved"];
        SCOPED_TRACE(announced.substr(0, 40));
        const SafeName safe = safe_file_name(announced, "received.bin");
        // An empty "saved" stands for the fallback name, so "received.bin" is expected and
        // replaced must be true unless that very name was announced.
        const std::string expected = saved.empty() ? "received.bin" : saved;
        EXPECT_EQ(safe.name, expected);
        EXPECT_EQ(safe.replaced, expected != announced);
    }
}

TEST(SafeFileName, BytesThatAreNotUtf8)
{
    // The byte FF cannot occur in UTF-8, and it becomes one underscore while the text around it
    // stays.
    EXPECT_EQ(safe_file_name("bad\xFFutf8.txt", "received.bin").name, "bad_utf8.txt");
}

}  // namespace
}  // namespace pollenwick_receive

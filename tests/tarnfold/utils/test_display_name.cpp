// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/display_name.h"

#include <gtest/gtest.h>

#include "support/qt_print.h"

namespace tarnfold {
namespace {

// Runs display_name over a table of raw names and the text expected on screen: directional control
// characters vanish, other control characters become U+FFFD, and combining marks beyond two per
// character are dropped, while ordinary names in any script pass unchanged.
TEST(DisplayName, DisguisesAreUndone)
{
    struct Case {
        const char* name;
        const char* shown;
        const char* why;
    };
    const Case cases[] = {
        {"informe.pdf", "informe.pdf", "plain names stay"},
        {"café €.txt", "café €.txt", "any script stays"},
        {"فاتورة.pdf", "فاتورة.pdf", "right-to-left letters keep their own order"},
        {"factura\u202Efdp.exe", "facturafdp.exe", "right-to-left override"},
        {"a\u202Ab\u202Bc\u202Cd\u202De", "abcde", "embeddings and their end"},
        {"x\u2066y\u2067z\u2068w\u2069", "xyzw", "isolates"},
        {"a\u200Eb\u200Fc\u061Cd", "abcd", "direction marks"},
        {"bell\x07.txt", "bell\uFFFD.txt", "C0 control"},
        {"line\nbreak", "line\uFFFDbreak", "newline"},
        {"del\x7F", "del\uFFFD", "DEL"},
        {"c1\u0085", "c1\uFFFD", "C1 control"},
        {"e\u0301\u0301\u0301\u0301.txt", "e\u0301\u0301.txt", "marks cut to two per character"},
        {"a\u0301b\u0301", "a\u0301b\u0301", "one mark per character stays"},
    };
    for (const Case& c : cases) {
        // Both sides are decoded from UTF-8, so the comparison is between QStrings. EXPECT lets
        // the remaining cases run after a mismatch, and the reason printed identifies the failing
        // row.
        EXPECT_EQ(display_name(QString::fromUtf8(c.name)), QString::fromUtf8(c.shown)) << c.why;
    }
}

}  // namespace
}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/office/number_format.h"

#include <gtest/gtest.h>

namespace tarnfold::office {
namespace {

// Known answers: what a spreadsheet shows for these values and codes.
TEST(NumberFormat, CommonFormats)
{
    // A value counts days and its fraction is the time of day, so 45352.5 is noon on 2024-03-01.
    // 0.3958333333 falls a hair short of 9.5 hours; cut down to whole seconds it would show 9:29,
    // so these rows expect rounding. A comma after the last digit place divides by a thousand,
    // which turns 2500000 into 2,500K.
    const struct {
        double value;
        const char* code;
        const char* shown;
    } cases[] = {
        {45352, "yyyy-mm-dd", "2024-03-01"},
        {45352, "dd/mm/yyyy", "01/03/2024"},
        {45352, "d-mmm-yy", "1-Mar-24"},
        {45352, "dddd, mmmm d", "Friday, March 1"},
        {45352.5, "yyyy-mm-dd h:mm", "2024-03-01 12:00"},
        {1, "yyyy-mm-dd", "1900-01-01"},
        {59, "yyyy-mm-dd", "1900-02-28"},
        {60, "yyyy-mm-dd", "1900-02-29"},  // the day the files count though it never was
        {61, "yyyy-mm-dd", "1900-03-01"},
        {0.3958333333, "h:mm", "9:30"},
        {0.3958333333, "h:mm AM/PM", "9:30 AM"},
        {0.75, "hh:mm:ss AM/PM", "06:00:00 PM"},
        {1.5, "[h]:mm:ss", "36:00:00"},
        {60.0 / 86400, "mm:ss", "01:00"},
        {0.25, "0%", "25%"},
        {0.1234, "0.00%", "12.34%"},
        {3.14159, "0.00", "3.14"},
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {1234567.891, "#,##0", "1,234,568"},
        {-1234, "#,##0 ;(#,##0)", "(1,234)"},
        {1234, "#,##0 ;(#,##0)", "1,234 "},
        {-2.5, "0.0", "-2.5"},
        {0.5, "#.##", ".5"},
        {12345, "0.00E+00", "1.23E+04"},
        {5, "\"USD\" #,##0.00", "USD 5.00"},
        {2, "[Red]0.0", "2.0"},
        {2500000, "#,##0,\"K\"", "2,500K"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_number(c.value, c.code), std::optional<std::string>(c.shown)) << c.code << " " << c.value;
    }
}

TEST(NumberFormat, RarerFormatsLeaveTheNumberAsStored)
{
    // A bracketed condition such as [>100] is declined, while the colour in [Red]0.0 above is
    // dropped and the number still formatted.
    for (const char* code : {"General", "@", "# ?/?", "[>100]0;0", ""}) {
        EXPECT_FALSE(format_number(1.5, code)) << code;
    }
    EXPECT_FALSE(format_number(-1, "yyyy-mm-dd")) << "before the first day";
    EXPECT_FALSE(format_number(1e7, "yyyy-mm-dd")) << "past the year 9999";
}

TEST(NumberFormat, DatesFrom1904)
{
    // Counting starts at 0 here and has no invented leap day: 31 days of January and 29 of
    // February put 60 on 1 March.
    EXPECT_EQ(format_number(0, "yyyy-mm-dd", true), std::optional<std::string>("1904-01-01"));
    EXPECT_EQ(format_number(60, "yyyy-mm-dd", true), std::optional<std::string>("1904-03-01"));
}

TEST(NumberFormat, BuiltInCodes)
{
    // Id 0 and an id without a known code both give no value at all, which is not the same as an
    // empty code.
    EXPECT_FALSE(builtin_number_format(0));
    EXPECT_EQ(builtin_number_format(10), std::optional<std::string_view>("0.00%"));
    EXPECT_EQ(builtin_number_format(14), std::optional<std::string_view>("yyyy-mm-dd"));
    EXPECT_FALSE(builtin_number_format(163));
}

}  // namespace
}  // namespace tarnfold::office

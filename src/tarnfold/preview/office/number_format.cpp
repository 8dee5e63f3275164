// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/preview/office/number_format.h"

#include <QDate>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarnfold::office {

namespace {

// Indexed by month minus one. The three-letter and one-letter forms are cut from these names, so
// each entry must stay a full name of at least three letters.
constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
// Starts at Monday because QDate::dayOfWeek() returns 1 for Monday and 7 for Sunday.
constexpr const char* DAYS[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// One piece of a format code: a literal text, or a token such as "yyyy",
// "0.00" or "AM/PM".
struct Piece {
    // Never empty when `literal` is false, so later code reads text[0] of a token without a check.
    // A literal may be empty, as from "" in a code.
    std::string text;
    bool literal = false;
};

char lower(char c)
{
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the cast first.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The first section (or the second, for negative numbers when there is
// one), split into pieces; brackets other than elapsed time ([h], [mm],
// [ss]) are dropped: colours, locales, conditions.
std::optional<std::vector<Piece>> pieces_of(std::string_view code, bool negative, bool& use_abs)
{
    std::vector<std::string_view> sections;
    bool quoted = false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '"') quoted = !quoted;
        // An escaped character can neither open a quote nor end a section. The skip may step past
        // the end of the code, which is why the next test checks `i` again.
        if (code[i] == '\\') ++i;
        if (!quoted && i < code.size() && code[i] == ';') {
            sections.push_back(code.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    // The rest is always added, so sections[0] exists even for an empty code.
    sections.push_back(code.substr(begin));
    // A negative section brings its own sign marks, so the caller then drops the minus: -1234.5 in
    // "#,##0.00;(#,##0.00)" gives "(1,234.50)". An empty second section falls back to the first,
    // and the minus stays.
    use_abs = negative && sections.size() > 1 && !sections[1].empty();
    const std::string_view section = use_abs ? sections[1] : sections[0];

    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '"') {
            const std::size_t end = section.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            pieces.push_back({std::string(section.substr(i + 1, end - i - 1)), true});
            i = end;
        } else if (c == '\\' && i + 1 < section.size()) {
            pieces.push_back({std::string(1, section[++i]), true});
        } else if (c == '_' && i + 1 < section.size()) {
            pieces.push_back({" ", true});  // room as wide as the next character
            ++i;
        } else if (c == '*') {
            ++i;  // fill character: nothing in a preview
        } else if (c == '[') {
            const std::size_t end = section.find(']', i);
            if (end == std::string_view::npos) return std::nullopt;
            std::string inner(section.substr(i + 1, end - i - 1));
            for (char& ch : inner) ch = lower(ch);
            // The content must be one repeated letter. "[hh]" passes, while "[Magenta]" starts
            // with m but holds other letters, so it is dropped as a colour.
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
                (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's')) {
                pieces.push_back({"[" + inner + "]", false});
            } else if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
                return std::nullopt;  // conditions
            }
            i = end;
        } else if (section.substr(i, 5) == "AM/PM" || section.substr(i, 5) == "am/pm") {
            // Taken as a whole, otherwise its M would be read as a month. The jump of 4 and the
            // loop's own step cover the five characters.
            pieces.push_back({"AM/PM", false});
            i += 4;
        } else if (std::string_view("yYmMdDhHsS").find(c) != std::string_view::npos) {
            // A run of the same letter, in either case, becomes one lower-case token. Its length
            // later picks the form: "m", "mm", "mmm" and so on.
            std::size_t end = i;
            while (end < section.size() && lower(section[end]) == lower(c)) ++end;
            std::string token(section.substr(i, end - i));
            for (char& ch : token) ch = lower(ch);
            pieces.push_back({token, false});
            i = end - 1;
        } else if (c == '0' || c == '#' || c == '?' || c == '.' || c == ',' || c == '%' ||
                   ((c == 'E' || c == 'e') && !pieces.empty() && !pieces.back().literal &&
                    std::string_view("0#?").find(pieces.back().text.back()) != std::string_view::npos)) {
            // Neighbouring number characters grow one piece, so "#,##0.00" stays whole. Any
            // literal between them starts a new piece, and format_plain refuses a second number.
            if (!pieces.empty() && !pieces.back().literal && std::string_view("0#?.,%Ee+-").find(pieces.back().text.back()) !=
                                                                  std::string_view::npos) {
                pieces.back().text += c;
            } else {
                pieces.push_back({std::string(1, c), false});
            }
            // The sign must be taken together with the E. Left to the next round it would become a
            // literal and cut "0.00E+00" into two numbers.
            if ((c == 'E' || c == 'e') && i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-')) {
                pieces.back().text += section[++i];
            }
        } else if (c == '@' || c == '/') {
            if (c == '/') pieces.push_back({"/", true});
            else return std::nullopt;  // text sections
        } else {
            pieces.push_back({std::string(1, c), true});
        }
    }
    return pieces;
}

bool is_date_token(const Piece& p)
{
    // Literals go first: a quoted "h" is text, not an hour, and only tokens are sure to have a
    // first character.
    if (p.literal) return false;
    const char c = p.text[0] == '[' ? p.text[1] : p.text[0];
    return c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 's' || p.text == "AM/PM";
}

std::string two(long long n)
{
    // Pads to at least two digits but never cuts, so an elapsed 123 hours stays "123".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld", n);
    return buffer;
}

std::optional<std::string> format_date(double value, std::vector<Piece>& pieces, bool date1904)
{
    // Written as a negated comparison so that NaN would be refused as well.
    if (!(value >= 0) || value > 2958465.0) return std::nullopt;  // before the epoch or past 9999
    // To the nearest second, as spreadsheets show it.
    const long long total_seconds = std::llround(value * 86400.0);
    // Splitting after the rounding lets a late time carry into the next day: 1.999999 rounds to
    // 172800 seconds, which is day 2 at 00:00:00.
    long long days = total_seconds / 86400;
    const long long seconds_of_day = total_seconds % 86400;
    QDate date;
    if (date1904) {
        // Here day 0 is 1 January 1904, after the phantom day, so no correction is needed.
        date = QDate(1904, 1, 1).addDays(days);
    } else if (days == 60) {
        date = QDate();  // 29 February 1900, which never was
    } else {
        // Day 1 is 1 January 1900 and day 59 is 28 February. Later days step back by one to make
        // up for the phantom day 60, so 61 gives 1 March 1900.
        date = QDate(1899, 12, 31).addDays(days < 60 ? days : days - 1);
    }
    // Looked up before any output, because the marker usually follows the hour whose form it
    // changes.
    const bool twelve_hours = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.text == "AM/PM"; });
    const long long hour = seconds_of_day / 3600, minute = seconds_of_day / 60 % 60, second = seconds_of_day % 60;

    // "m" is minutes right after an hour or right before seconds.
    std::vector<bool> minutes(pieces.size(), false);
    // Only date tokens count as neighbours; separators such as ":" are passed over. In "yyyy-mm-dd
    // h:mm" the first "mm" stands between year and day and is the month, the second follows the
    // hour and is minutes. "[mm]" begins with a bracket and is left out.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].literal || pieces[i].text[0] != 'm') continue;
        for (std::size_t j = i; j-- > 0;) {
            if (!is_date_token(pieces[j])) continue;
            minutes[i] = pieces[j].text[0] == 'h' || pieces[j].text.starts_with("[h");
            break;
        }
        for (std::size_t j = i + 1; j < pieces.size() && !minutes[i]; ++j) {
            if (!is_date_token(pieces[j])) continue;
            minutes[i] = pieces[j].text[0] == 's' || pieces[j].text.starts_with("[s");
            break;
        }
    }

    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const std::string& t = p.text;
        if (p.literal) {
            out += t;
            continue;
        }
        // Only these tokens depend on the calendar date. A pure time code still works on day 60:
        // 60.5 in "h:mm" gives "12:00".
        const bool needs_date = t[0] == 'y' || t[0] == 'd' || (t[0] == 'm' && !minutes[i]);
        if (needs_date && !date.isValid()) {
            if (days == 60 && !date1904) {
                // The phantom day still shows as such.
                if (t[0] == 'y') out += t.size() <= 2 ? "00" : "1900";
                else if (t[0] == 'd') out += t.size() >= 3 ? "Wednesday" : "29";
                else out += t.size() >= 3 ? "February" : (t.size() == 2 ? "02" : "2");
                continue;
            }
            return std::nullopt;
        }
        if (t[0] == 'y') {
            out += t.size() <= 2 ? two(date.year() % 100) : std::to_string(date.year());
        } else if (t[0] == 'm' && !minutes[i]) {
            const std::string name = MONTHS[date.month() - 1];
            // One or two letters give the number, three the short name, five the initial alone;
            // four, or six and more, give the full name.
            out += t.size() == 1 ? std::to_string(date.month())
                   : t.size() == 2 ? two(date.month())
                   : t.size() == 3 ? name.substr(0, 3)
                   : t.size() == 5 ? name.substr(0, 1)
                                   : name;
        } else if (t[0] == 'd') {
            const std::string name = DAYS[date.dayOfWeek() - 1];
            out += t.size() == 1 ? std::to_string(date.day())
                   : t.size() == 2 ? two(date.day())
                   : t.size() == 3 ? name.substr(0, 3)
                                   : name;
        } else if (t[0] == 'm') {
            out += t.size() == 1 ? std::to_string(minute) : two(minute);
        } else if (t[0] == 'h') {
            long long h = hour;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            if (twelve_hours) h = h % 12 == 0 ? 12 : h % 12;
            out += t.size() == 1 ? std::to_string(h) : two(h);
        } else if (t[0] == 's') {
            out += t.size() == 1 ? std::to_string(second) : two(second);
        } else if (t == "AM/PM") {
            out += hour < 12 ? "AM" : "PM";
        } else if (t[0] == '[') {
            // Elapsed time: hours, minutes or seconds in all.
            const long long whole = t[1] == 'h' ? total_seconds / 3600 : t[1] == 'm' ? total_seconds / 60 : total_seconds;
            // Counted from all the seconds, days included: 1.5 in "[h]:mm:ss" gives "36:00:00".
            // The 2 taken off the size is for the brackets.
            out += t.size() - 2 >= 2 ? two(whole) : std::to_string(whole);
        } else if (t.find_first_of("0#?") == std::string::npos) {
            // A piece with digit placeholders, such as the ".0" of "mm:ss.0", adds nothing; the
            // time is already rounded to whole seconds.
            out += t;  // a comma or point between date parts
        }
    }
    return out;
}

std::string group_thousands(const std::string& digits)
{
    // Expects digits only, without sign or point. A comma goes in wherever the digits left are a
    // multiple of three: "1234567" gets one before 6 and before 3 remaining digits, giving
    // "1,234,567".
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Digits past the 15th significant one, which spreadsheets show as zeros.
constexpr int SIGNIFICANT_DIGITS = 15;

// `value` (not negative) with `decimals` digits after the point, as a
// spreadsheet shows it.
std::string fixed_digits(double value, int decimals)
{
    char buffer[512];  // 1e300 with MAX_DECIMALS decimals fits
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    const std::size_t first = text.find_first_of("123456789");
    // Counts from the first non-zero digit to the end, less the point if it lies in between:
    // "1234.50" has 6 and "0.05" has 1. Zero has none.
    const auto significant = static_cast<int>(
        first == std::string::npos ? 0 : text.size() - first - (text.find('.', first) != std::string::npos));
    if (significant <= SIGNIFICANT_DIGITS) return text;
    // Then every one of the 15 digits is shown: lay them out by their exponent.
    std::snprintf(buffer, sizeof buffer, "%.*E", SIGNIFICANT_DIGITS - 1, value);
    std::string digits = buffer;
    // Read from the reprinted text, so a rounding that carries into a new digit is counted.
    // 1234567890123456789 prints as 1.23456789012346E+18, so point is 19 and four zeros follow the
    // 15 digits: 1234567890123460000.
    const int point = std::atoi(digits.c_str() + digits.find('E') + 1) + 1;  // digits before the point
    digits.erase(digits.find('E'));
    digits.erase(1, 1);  // the point after the first digit
    std::string whole, fraction;
    if (point <= 0) {
        whole = "0";
        // For 1.2E-04 point is -3, which puts three zeros between the point and the digits.
        fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= SIGNIFICANT_DIGITS) {
        whole = digits + std::string(static_cast<std::size_t>(point - SIGNIFICANT_DIGITS), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(point));
        fraction = digits.substr(static_cast<std::size_t>(point));
    }
    // Fills the places after the 15 digits with zeros up to the requested decimals.
    fraction.resize(static_cast<std::size_t>(decimals), '0');
    return decimals > 0 ? whole + "." + fraction : whole;
}

// `value` x 10^`shift` in scientific form with `decimals` digits after the
// point. The shift (a percent, thousands) goes to the exponent, so that no
// huge value overflows on the way.
std::string scientific(double value, int decimals, int shift)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", std::min(decimals, SIGNIFICANT_DIGITS - 1), value);
    std::string mantissa = buffer;
    const std::size_t e = mantissa.find('E');
    // 0.5 in "0.00E+00%" prints as 5.00E-01; the shift of 2 makes it 5.00E+01. Zero keeps exponent
    // 0, since scaling does not change it.
    const int exponent = std::atoi(mantissa.c_str() + e + 1) + (value == 0 ? 0 : shift);
    mantissa.erase(e);
    // Decimals beyond the 14 that were printed come back as zeros, so the requested width is kept.
    mantissa.append(static_cast<std::size_t>(std::max(0, decimals - (SIGNIFICANT_DIGITS - 1))), '0');
    std::snprintf(buffer, sizeof buffer, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + buffer;
}

std::optional<std::string> format_plain(double value, const std::vector<Piece>& pieces)
{
    std::string out;
    bool placed = false;
    for (const Piece& p : pieces) {
        if (p.literal) {
            out += p.text;
            continue;
        }
        if (placed) return std::nullopt;  // two numbers in one code: fractions and the like
        placed = true;
        std::string pattern = p.text;
        const bool percent = pattern.find('%') != std::string::npos;
        // The fixed form uses the scaled `shown`; the scientific form takes the unscaled `value`
        // with `shift`. Both must be kept in step.
        double shown = percent ? value * 100.0 : value;
        int shift = percent ? 2 : 0;
        // Commas after the last digit placeholder scale by a thousand each.
        while (!pattern.empty() && (pattern.back() == ',' || pattern.back() == '%')) {
            if (pattern.back() == ',') {
                shown /= 1000.0;
                shift -= 3;
            }
            // Removing the comma also keeps it from being taken for grouping below. 1234567 in
            // "#,##0," is scaled to 1234.567 and shows as "1,235".
            pattern.pop_back();
        }
        const std::size_t exponent = pattern.find_first_of("Ee");
        const std::string mantissa = pattern.substr(0, exponent);
        const std::size_t dot = mantissa.find('.');
        // "0" always shows a digit, "#" and "?" only one that is not a trailing zero.
        int decimals = 0, required = 0;
        if (dot != std::string::npos) {
            for (std::size_t i = dot + 1; i < mantissa.size(); ++i) {
                decimals += mantissa[i] == '0' || mantissa[i] == '#' || mantissa[i] == '?';
                required += mantissa[i] == '0';
            }
        }
        // The caps keep the output within the fixed buffer of fixed_digits.
        decimals = std::min(decimals, MAX_DECIMALS);
        required = std::min(required, MAX_DECIMALS);
        if (exponent != std::string::npos) {
            out += scientific(value, decimals, shift);
        } else {
            // Also catches a percent that overflowed to infinity, and bounds the length of the
            // digits printed next.
            if (!(std::abs(shown) < 1e300)) return std::nullopt;
            const std::string text = fixed_digits(std::abs(shown), decimals);
            const std::size_t point = text.find('.');
            std::string whole = text.substr(0, point);
            // The fraction keeps its point, hence the + 1 in the loop below, which never removes
            // it: 2.5 in "0.0##" goes from "2.500" to "2.5", and 5 in "0.##" gives "5.".
            std::string fraction = point == std::string::npos ? "" : text.substr(point);
            while (fraction.size() > static_cast<std::size_t>(required) + 1 && fraction.back() == '0') fraction.pop_back();
            const std::string integer_pattern = mantissa.substr(0, dot);
            // "#" shows no zero before the point; "0" does.
            if (whole == "0" && integer_pattern.find('0') == std::string::npos && !fraction.empty()) whole.clear();
            if (integer_pattern.find(',') != std::string::npos) whole = group_thousands(whole);
            // Tests the rounded text, not the value, so that -0.004 in "0.00" shows "0.00" without
            // a minus.
            const bool negative = shown < 0 && std::strtod(text.c_str(), nullptr) != 0.0;
            out += (negative ? "-" : "") + whole + fraction;
        }
        if (percent) out += '%';
    }
    // A code of literals alone has no place for the number and gives no result.
    return placed ? std::optional<std::string>(out) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> builtin_number_format(int id)
{
    // The views point to string literals and stay valid for the whole run. Ids not listed, 0 among
    // them, give no code.
    switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 14: return "yyyy-mm-dd";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "yyyy-mm-dd h:mm";
    case 37: return "#,##0 ;(#,##0)";
    // The colour is dropped when the code is split, so this shows the same text as 37.
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    default: return std::nullopt;
    }
}

std::optional<std::string> format_number(double value, std::string_view code, bool date1904)
{
    // Infinities and NaN stop here, before any rounding to an integer or digit layout.
    if (!std::isfinite(value) || code.size() > MAX_FORMAT_CODE) return std::nullopt;
    bool use_abs = false;
    std::optional<std::vector<Piece>> pieces = pieces_of(code, value < 0, use_abs);
    if (!pieces || pieces->empty()) return std::nullopt;
    const double shown = use_abs ? std::abs(value) : value;
    // One date token in the chosen section makes the whole code a date; number pieces in it are
    // then only separators. A negative value without a section of its own reaches format_date with
    // its sign and is refused there.
    if (std::any_of(pieces->begin(), pieces->end(), is_date_token)) return format_date(shown, *pieces, date1904);
    return format_plain(shown, *pieces);
}

}  // namespace tarnfold::office

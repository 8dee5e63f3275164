// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli.h"

#include <charconv>
#include <csignal>
#include <system_error>

#include <QLoggingCategory>
#include <QString>

#include "tarnfold/package.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/logging.h"
#include "tarnfold/utils/text.h"

namespace pollenwick_tools {

namespace {

// Turns a tool's arguments into flags, operands and option values, and writes its errors, version
// and status line. walk_arguments sorts the words and hands other options by index to a callback,
// which can use read_option to take a value and move that index. Bad input leaves as UsageError.
// Signals only store their number in this variable, which caught_signal reads later; a volatile
// sig_atomic_t is a type a handler may write.
volatile std::sig_atomic_t g_signal = 0;

void on_signal(int number)
{
    g_signal = number;
}

}  // namespace

int parse_int(std::string_view option, std::string_view text, int low, int high)
{
    int value = 0;
    // from_chars takes no leading blank or plus sign and stops at the first character that does
    // not fit: '12x' gives 12 with `end` at the x, so the whole text must be used up. A number too
    // large for int comes back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError(std::string(option) + " expects a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + std::string(text) + "'");
    }
    return value;
}

CommonFlags walk_arguments(const std::vector<std::string>& args,
                           const std::function<void(const std::string&)>& operand,
                           const std::function<void(std::size_t&)>& option)
{
    CommonFlags flags;
    bool only_operands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
            operand(arg);
        } else if (arg == "--") {
            only_operands = true;
        } else if (arg == "-h" || arg == "--help") {
            flags.help = true;
            return flags;
        } else if (arg == "--version") {
            flags.version = true;
            return flags;
        } else if (arg == "-q" || arg == "--quiet") {
            flags.quiet = true;
        } else {
            // The callback may move `i` on to a value, and the loop then steps past it: an option
            // at 2 with its value at 3 leaves 3, and the walk goes on at 4.
            option(i);
        }
    }
    return flags;
}

OptionValue read_option(const std::vector<std::string>& args, std::size_t& i,
                        std::initializer_list<std::string_view> names)
{
    OptionValue option{args[i], {}};
    bool has_value = false;
    // Splits at the first '=', so '--name=a=b' has the value 'a=b'. '--name=' counts as having a
    // value and leaves the next word alone.
    if (const auto eq = args[i].find('='); eq != std::string::npos) {
        option.name = args[i].substr(0, eq);
        option.value = args[i].substr(eq + 1);
        has_value = true;
    }
    bool known = false;
    for (std::string_view name : names) known = known || name == option.name;
    if (!known) throw UsageError("unknown option '" + option.name + "'");
    if (!has_value) {
        if (i + 1 >= args.size()) throw UsageError(option.name + " needs a value");
        option.value = args[++i];
    }
    return option;
}

std::string printable(std::string text)
{
    // Line breaks and tabs become blanks, so a message stays one line; the
    // rest is shown as the application draws names (C1 controls such as
    // U+009B, which some terminals take for an escape, and bidirectional
    // controls included).
    for (char& c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return tarnfold::display_name(tarnfold::qstr(text)).toStdString();
}

void print_error(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", tool, printable(message).c_str());
}

std::string with_detail(std::string_view what, std::string_view detail)
{
    std::string line(what);
    if (!detail.empty()) line.append(": ").append(detail);
    return line;
}

void start_tool(bool quiet)
{
    tarnfold::install_log_handler();
    if (quiet) QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ntarnfold.*.info=false"));
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#ifdef SIGHUP
    std::signal(SIGHUP, on_signal);
#endif
}

int caught_signal()
{
    return static_cast<int>(g_signal);
}

void StatusLine::draw(const std::string& line)
{
    // Blank out what a longer previous line left behind.
    const std::size_t pad = last_length_ > line.size() ? last_length_ - line.size() : 0;
    // Going back with \r overwrites in place: after a line of 10 bytes, one of 6 is followed by 4
    // blanks.
    std::fprintf(stream_, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
    std::fflush(stream_);
    last_length_ = line.size();
    drawn_ = true;
}

void StatusLine::finish()
{
    if (!drawn_) return;
    std::fputc('\n', stream_);
    std::fflush(stream_);
    drawn_ = false;
}

void print_usage_error(const char* tool, const std::string& message, const std::string& usage)
{
    print_error(tool, message);
    // With no line break in `usage`, find gives npos and substr takes the whole text.
    std::fprintf(stderr, "%s\nTry '%s --help' for more.\n", usage.substr(0, usage.find('\n')).c_str(), tool);
}

void print_version(const char* tool)
{
    std::fputs(tarnfold::version_text(tool).c_str(), stdout);
}


}  // namespace pollenwick_tools

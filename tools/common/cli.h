// SPDX-License-Identifier: AGPL-3.0-or-later
// What the command-line tools share: option parsing, error lines, signals
// and the status line redrawn in place.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pollenwick_tools {

// A bad command line; the message is one line without the program name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole number from low to high; throws UsageError naming `option`.
int parse_int(std::string_view option, std::string_view text, int low, int high);

struct CommonFlags {
    bool help = false;
    bool version = false;
    bool quiet = false;
};

// Walks a command line: operands (words not starting with '-', a lone "-",
// and everything after "--") go to `operand`; -q and --quiet are noted;
// -h, --help and --version end the walk; every other option goes to `option` with its
// index, which it moves past a value it takes.
CommonFlags walk_arguments(const std::vector<std::string>& args,
                           const std::function<void(const std::string&)>& operand,
                           const std::function<void(std::size_t&)>& option);

struct OptionValue {
    std::string name;
    std::string value;
};

// "--name VALUE" or "--name=VALUE" at args[i], for a name among `names`;
// moves i past the value. Throws UsageError for another name or no value.
OptionValue read_option(const std::vector<std::string>& args, std::size_t& i,
                        std::initializer_list<std::string_view> names);

// `text` with C0 control characters made blanks, and the rest as
// tarnfold::display_name shows names: names a sender chose must not steer
// the terminal, and a message stays on one line.
std::string printable(std::string text);

// "tool: message" on standard error, made printable.
void print_error(const char* tool, const std::string& message);

// "what: detail": the tool's own English words first, then the message of
// the library's error (a Spanish text), so every line reads the same way.
std::string with_detail(std::string_view what, std::string_view detail);

// A bad command line: the error, then the usage line of `usage` (its first
// line) and where to read more, on standard error.
void print_usage_error(const char* tool, const std::string& message, const std::string& usage);

// "tool version", the licence and the source address on standard output.
void print_version(const char* tool);

// Parses argv with `parse` and answers what ends a run before it starts:
// --help, --version (status 0) and a bad command line (status 2). Returns
// the status to end with then, or nothing when `options` is ready to run.
template <class Options, class Parse, class Usage>
std::optional<int> read_command_line(const char* tool, int argc, char** argv, Parse parse, Usage usage,
                                     Options& options)
{
    try {
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        print_usage_error(tool, error.what(), usage());
        return 2;
    }
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        print_version(tool);
        return 0;
    }
    return std::nullopt;
}

// Log lines as the application writes them, only warnings and errors when
// quiet, and SIGINT, SIGTERM and SIGHUP noted instead of ending the process.
void start_tool(bool quiet);

// The signal that arrived since start_tool, or 0. The tools check it between
// steps, because nothing that removes files is safe in a signal handler.
int caught_signal();

// One line on a terminal, redrawn in place.
class StatusLine {
public:
    explicit StatusLine(std::FILE* stream) : stream_(stream) {}

    void draw(const std::string& line);
    // Whether a line is on screen, not yet finished.
    bool drawn() const { return drawn_; }
    // Ends the line when something was drawn, so later output starts clean.
    void finish();

private:
    std::FILE* stream_;
    bool drawn_ = false;
    std::size_t last_length_ = 0;
};

}  // namespace pollenwick_tools

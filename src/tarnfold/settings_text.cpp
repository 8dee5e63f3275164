// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/settings_text.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

using Json = SettingsText::Json;
constexpr std::size_t NONE = std::string::npos;
// Levels of nesting a member may hold, the settings object counted: deeper
// values are not ours, and copying or comparing them would recurse as deep.
constexpr int MAX_DEPTH = 64;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::size_t skip_space(std::string_view t, std::size_t p)
{
    while (p < t.size() && is_space(t[p])) ++p;
    return p;
}

std::size_t skip_digits(std::string_view t, std::size_t p)
{
    while (p < t.size() && is_digit(t[p])) ++p;
    return p;
}

// Past the string whose opening quote is at `p`, or NONE. Only where it ends
// matters here: what it holds is judged when its member is read.
std::size_t string_end(std::string_view t, std::size_t p)
{
    for (++p; p < t.size(); ++p) {
        if (t[p] == '"') return p + 1;
        if (t[p] == '\\') ++p;
    }
    return NONE;
}

// Past the number at `p` as RFC 8259 writes one (whether a double holds it
// is judged when its member is read), or NONE.
std::size_t number_end(std::string_view t, std::size_t p)
{
    if (p < t.size() && t[p] == '-') ++p;
    if (p >= t.size() || !is_digit(t[p])) return NONE;
    p = t[p] == '0' ? p + 1 : skip_digits(t, p);
    if (p < t.size() && t[p] == '.') {
        const std::size_t fraction = p + 1;
        p = skip_digits(t, fraction);
        if (p == fraction) return NONE;
    }
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
        const std::size_t exponent = p;
        p = skip_digits(t, exponent);
        if (p == exponent) return NONE;
    }
    return p;
}

std::size_t scalar_end(std::string_view t, std::size_t p)
{
    if (t[p] == '"') return string_end(t, p);
    for (const std::string_view word : {"true", "false", "null"}) {
        if (t.substr(p, word.size()) == word) return p + word.size();
    }
    return number_end(t, p);
}

// Past a member's name and its colon, white space first; NONE at `error`.
std::size_t name_end(std::string_view t, std::size_t p, std::size_t& error)
{
    p = skip_space(t, p);
    const std::size_t end = p < t.size() && t[p] == '"' ? string_end(t, p) : NONE;
    const std::size_t colon = end == NONE ? NONE : skip_space(t, end);
    if (colon == NONE || colon >= t.size() || t[colon] != ':') {
        error = end == NONE ? p : colon;
        return NONE;
    }
    return colon + 1;
}

// Past the value at `p`, white space first; NONE where the text stops being
// JSON, at `error`. Containers are walked without recursion, so that no
// depth a file may hold costs stack.
std::size_t value_end(std::string_view t, std::size_t p, std::size_t& error)
{
    std::vector<char> closers;
    for (;;) {
        p = skip_space(t, p);
        if (p >= t.size()) {
            error = p;
            return NONE;
        }
        if (t[p] == '{' || t[p] == '[') {
            const char closer = t[p] == '{' ? '}' : ']';
            p = skip_space(t, p + 1);
            if (p >= t.size() || t[p] != closer) {
                closers.push_back(closer);
                if (closer == '}' && (p = name_end(t, p, error)) == NONE) return NONE;
                continue;
            }
            ++p;
        } else {
            error = p;
            if ((p = scalar_end(t, p)) == NONE) return NONE;
        }
        // A value ended: it closes containers, or another follows a comma.
        for (;;) {
            if (closers.empty()) return p;
            p = skip_space(t, p);
            if (p < t.size() && t[p] == closers.back()) {
                closers.pop_back();
                ++p;
                continue;
            }
            if (p >= t.size() || t[p] != ',') {
                error = p;
                return NONE;
            }
            ++p;
            if (closers.back() == '}' && (p = name_end(t, p, error)) == NONE) return NONE;
            break;
        }
    }
}

std::string not_json_at(std::size_t position)
{
    return "no es JSON válido en el byte " + std::to_string(position);
}

}  // namespace

std::optional<SettingsText> SettingsText::parse(std::string text, std::string& problem)
{
    SettingsText settings;
    const bool blank = skip_space(text, 0) == text.size();
    settings.text_ = blank ? std::string("{}\n") : std::move(text);
    if (!settings.scan(problem)) return std::nullopt;

    const Json::parser_callback_t shallow = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 >= MAX_DEPTH) {
            throw std::runtime_error("anidado a más de " + std::to_string(MAX_DEPTH) + " niveles");
        }
        return true;
    };
    for (const Member& member : settings.spans_) {
        if (!member.name) {
            settings.unreadable_.push_back("byte " + std::to_string(member.name_begin));
            continue;
        }
        try {
            const std::string_view value =
                std::string_view(settings.text_).substr(member.value_begin, member.value_end - member.value_begin);
            settings.members_[*member.name] = Json::parse(value, shallow);
        } catch (const std::exception&) {
            // The last of a name counts, even when it is the one that cannot be read.
            settings.members_.erase(*member.name);
            settings.unreadable_.push_back(*member.name);
        }
    }
    return settings;
}

bool SettingsText::scan(std::string& problem)
{
    const std::string_view t = text_;
    spans_.clear();
    if (starts_with_utf8_bom(t)) {
        problem = "marca de orden de bytes al inicio";
        return false;
    }
    std::size_t error = 0;
    std::size_t p = skip_space(t, 0);
    if (p >= t.size() || t[p] != '{') {
        const std::size_t end = value_end(t, p, error);
        problem = end != NONE && skip_space(t, end) == t.size() ? "no es un objeto JSON" : not_json_at(error);
        return false;
    }
    open_ = p;
    p = skip_space(t, p + 1);
    while (p < t.size() && t[p] != '}') {
        Member member;
        member.name_begin = p;
        const std::size_t colon = name_end(t, member.name_begin, error);
        member.value_end = colon == NONE ? NONE : value_end(t, colon, error);
        if (member.value_end == NONE) {
            problem = not_json_at(error);
            return false;
        }
        member.name_end = string_end(t, member.name_begin);
        member.value_begin = skip_space(t, colon);
        try {
            member.name = Json::parse(t.substr(member.name_begin, member.name_end - member.name_begin)).get<std::string>();
        } catch (const std::exception&) {
            member.name.reset();  // not UTF-8, or a lone surrogate: kept, never matched
        }
        spans_.push_back(std::move(member));
        p = skip_space(t, spans_.back().value_end);
        if (p >= t.size() || t[p] != ',') break;
        // A name must follow: no comma before the brace.
        p = skip_space(t, p + 1);
        if (p < t.size() && t[p] == '}') {
            problem = not_json_at(p);
            return false;
        }
    }
    if (p >= t.size() || t[p] != '}') {
        problem = not_json_at(p);
        return false;
    }
    close_ = p;
    if (skip_space(t, close_ + 1) != t.size()) {
        problem = "texto tras el objeto, en el byte " + std::to_string(skip_space(t, close_ + 1));
        return false;
    }
    return true;
}

void SettingsText::rescan()
{
    std::string problem;
    if (!scan(problem)) throw std::logic_error("la edición rompió la configuración: " + problem);
}

void SettingsText::apply(const Json& wanted)
{
    if (!wanted.is_object()) throw std::invalid_argument("la configuración debe ser un objeto");
    const Json before = members_;
    for (const auto& [name, value] : wanted.items()) {
        // By their text: 2.0 equals 2, but only 2 is a whole number to the reader.
        const auto was = before.find(name);
        if (was != before.end() && was->dump() == value.dump()) continue;
        set(name, value.dump(-1, ' ', false));
        members_[name] = value;
        std::erase(unreadable_, name);
    }
    for (const auto& [name, value] : before.items()) {
        if (wanted.contains(name)) continue;
        erase(name);
        members_.erase(name);
    }
}

void SettingsText::set(const std::string& name, const std::string& value)
{
    for (;;) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            if (spans_[i].name == name) found.push_back(i);
        }
        if (found.empty()) return append(name, value);
        if (found.size() == 1) {
            const Member& member = spans_[found[0]];
            text_.replace(member.value_begin, member.value_end - member.value_begin, value);
            return rescan();
        }
        erase_at(found[0]);  // the last copy keeps its place
    }
}

void SettingsText::erase(const std::string& name)
{
    for (std::size_t i = 0; i < spans_.size();) {
        if (spans_[i].name == name) erase_at(i);
        else ++i;
    }
}

void SettingsText::erase_at(std::size_t index)
{
    const Member& member = spans_[index];
    std::size_t from = member.name_begin;
    std::size_t to = member.value_end;
    if (spans_.size() == 1) {
        while (from > open_ + 1 && is_space(text_[from - 1])) --from;
    } else if (index + 1 < spans_.size()) {
        to = spans_[index + 1].name_begin;  // its comma, and the next one takes its place
    } else {
        from = spans_[index - 1].value_end;  // the comma before the last
    }
    text_.erase(from, to - from);
    rescan();
}

void SettingsText::append(const std::string& name, const std::string& value)
{
    const std::string quoted = Json(name).dump(-1, ' ', false);
    if (spans_.empty()) {
        // As a fresh file is written: one member a line, indented by two.
        std::size_t from = close_;
        while (from > open_ + 1 && is_space(text_[from - 1])) --from;
        text_.replace(from, close_ - from, "\n  " + quoted + ": " + value + "\n");
        return rescan();
    }
    // After the last member, spaced as it is from the one before.
    const Member& last = spans_.back();
    std::size_t from = last.name_begin;
    while (is_space(text_[from - 1])) --from;  // stops at the brace or a comma
    std::string lead = text_.substr(from, last.name_begin - from);
    const std::string colon = text_.substr(last.name_end, last.value_begin - last.name_end);
    if (std::size_t line = lead.rfind('\n'); line != std::string::npos) {
        if (line > 0 && lead[line - 1] == '\r') --line;
        lead.erase(0, line);  // the indent, not the blank lines before it
    } else if (lead.empty() && colon.back() == ' ') {
        lead = " ";
    }
    text_.insert(last.value_end, "," + lead + quoted + colon + value);
    rescan();
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
// The text of a settings file as the user or other programs left it. Each
// top-level member is found in place, so that a change rewrites only the
// members it changes and every other byte stays as it was; a member whose
// value cannot be held (a number beyond a double, a string that is not
// UTF-8, nesting too deep) is skipped alone instead of spoiling the rest.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnfold {

class SettingsText {
public:
    using Json = nlohmann::ordered_json;

    // The text when it is one JSON object (RFC 8259, no byte-order mark, no
    // comments), else nothing and why in `problem` (Spanish, for the log).
    // Blank text counts as an empty object, written afresh on a change.
    static std::optional<SettingsText> parse(std::string text, std::string& problem);

    const std::string& text() const { return text_; }
    // The members that can be read; of a name given twice, the last counts.
    const Json& members() const { return members_; }
    // Those that cannot (by name, or by position when the name is unreadable).
    const std::vector<std::string>& unreadable() const { return unreadable_; }

    // Makes the members read as `wanted`: a changed member gets its new
    // value in place (earlier copies of its name go), a new one is appended
    // in the style of the last, a readable one missing from `wanted` is
    // removed. Unreadable members are kept unless `wanted` names them.
    void apply(const Json& wanted);

private:
    struct Member {
        std::optional<std::string> name;
        std::size_t name_begin = 0;  // at the opening quote
        std::size_t name_end = 0;    // past the closing quote
        std::size_t value_begin = 0;
        std::size_t value_end = 0;
    };

    SettingsText() = default;
    // Finds the object's members in `text_`; false with `problem` when it is not one.
    bool scan(std::string& problem);
    void rescan();
    void set(const std::string& name, const std::string& value);
    void erase(const std::string& name);
    void erase_at(std::size_t index);
    void append(const std::string& name, const std::string& value);

    std::string text_;
    std::size_t open_ = 0;
    std::size_t close_ = 0;
    std::vector<Member> spans_;
    Json members_ = Json::object();
    std::vector<std::string> unreadable_;
};

}  // namespace tarnfold

/*
 * Turns the JSON text of the saved-login file into a SavedLogins record, or into nothing when the
 * text has no accepted shape. The decoder first tells a bare list of names from the three-element
 * form, then hands the document to the matching helper. One bad element rejects the whole
 * document, so no partly read record gets out.
 */
#include "savedlogins/savedloginsdecoder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>

namespace wlk::savedlogins {
namespace {

using json = nlohmann::ordered_json;

std::optional<int> intOf(const json& v)
{
    if (v.is_number_integer()) {
        // Unsigned values are compared as such, because one above the signed 64-bit range would
        // turn negative in the int64 branch. 3000000000 gives nothing here, as it exceeds INT_MAX.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            return u <= static_cast<std::uint64_t>(INT_MAX) ? std::optional<int>(static_cast<int>(u)) : std::nullopt;
        }
        const auto n = v.get<std::int64_t>();
        if (n >= INT_MIN && n <= INT_MAX)
            return static_cast<int>(n);
    }
    return std::nullopt;
}

// The names before version 3: every element a string, a repeat counting once.
std::optional<SavedLogins> fromNameList(const json& names)
{
    SavedLogins logins;
    for (const json& name : names) {
        if (!name.is_string())
            return std::nullopt;
        if (!logins.contains(name.get<std::string>()))
            logins.insert(name.get<std::string>(), std::nullopt);
    }
    return logins;
}

// The members of the third element with their cookies turned back.
std::optional<SavedLogins> fromObject(const json& members)
{
    SavedLogins logins;
    for (const auto& [name, value] : members.items()) {
        if (value.is_null())
            logins.insert(name, std::nullopt);
        else if (value.is_string())
            logins.insert(name, rot13(value.get<std::string>()));
        else
            return std::nullopt;
    }
    return logins;
}

std::optional<SavedLogins> fromCurrentForm(const json& doc)
{
    const std::optional<int> version = intOf(doc[0]);
    const std::optional<int> selected = intOf(doc[1]);
    const json& names = doc[2];
    if (!version || !selected)
        return std::nullopt;
    std::optional<SavedLogins> logins;
    // An object is taken for every version, a plain array only below version 3.
    if (names.is_object())
        logins = fromObject(names);
    else if (names.is_array() && *version < SavedLogins::STRUCT_VERSION)
        logins = fromNameList(names);
    if (!logins)
        return std::nullopt;
    // Names and selection survive an upgrade, but cookies that an older object carried are
    // dropped. The record is then marked with the current version, so the next encoding writes
    // that one.
    if (*version < SavedLogins::STRUCT_VERSION) {
        std::cout << "Upgrading credentials store from " << *version << " to " << SavedLogins::STRUCT_VERSION
                  << std::endl;
        for (auto& pair : logins->pairs)
            pair.second.reset();
    }
    logins->version = SavedLogins::STRUCT_VERSION;
    logins->selected = *selected;
    return logins;
}

} // namespace

std::string rot13(std::string text)
{
    for (char& c : text) {
        // The remainder wraps the second half of the alphabet: 'n' is 13, plus 13 is 26, which
        // becomes 0, so 'a'. Other bytes pass unchanged, UTF-8 sequences included.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    return text;
}

std::optional<SavedLogins> SavedLoginsDecoder::decode(std::string_view text) const
{
    // The parser would skip a byte-order mark; the file never has one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value.
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return std::nullopt;
    // Has to precede the size test, since a list of three names also has three elements. An empty
    // array passes too and gives a record without names.
    if (std::all_of(doc.begin(), doc.end(), [](const json& e) { return e.is_string(); }))
        return fromNameList(doc);
    if (doc.size() != 3)
        return std::nullopt;
    return fromCurrentForm(doc);
}

} // namespace wlk::savedlogins

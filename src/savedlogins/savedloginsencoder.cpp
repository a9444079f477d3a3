#include "savedlogins/savedloginsencoder.h"

#include <cstdint>
#include <cstdio>

namespace wlk::savedlogins {
namespace {

void appendEscape(std::string& out, std::uint32_t unit)
{
    // Room for the six characters of a unit up to 0xFFFF and the terminating zero.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

// The next code point of UTF-8 `s` at `i`, advancing `i`; a byte that starts
// no valid sequence gives U+FFFD and is skipped alone.
std::uint32_t nextCodePoint(const std::string& s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    }
    // Length 0 means a stray continuation byte or an impossible lead; the second test keeps the
    // loop below from reading past the end.
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode. The bytes C0 AF decode to
    // 0x2F, below the minimum of 0x80, so each byte yields its own U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t cp = nextCodePoint(text, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // 0x7F is exempt and is written as it stands, since JSON does not require it to be
            // escaped.
            if (cp < 0x20 || (cp > 0x7E && cp < 0x10000 && cp != 0x7F)) {
                appendEscape(out, cp);
            } else if (cp >= 0x10000) {
                const std::uint32_t v = cp - 0x10000;
                appendEscape(out, 0xD800 | (v >> 10));
                appendEscape(out, 0xDC00 | (v & 0x3FF));
            } else {
                out += static_cast<char>(cp);
            }
        }
    }
    return out + "\"";
}

} // namespace

std::string SavedLoginsEncoder::encode(const SavedLogins& logins) const
{
    std::string out = "[" + std::to_string(logins.version) + ", " + std::to_string(logins.selected) + ", {";
    bool first = true;
    for (const auto& [name, value] : logins.pairs) {
        if (!first)
            out += ", ";
        first = false;
        out += quoted(name) + ": null";
    }
    return out + "}]";
}

} // namespace wlk::savedlogins

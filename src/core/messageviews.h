#pragma once

#include "core/messagetypes.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The arguments of each message on launcherToGui, read by name. Each view's
// from() reads a message of its code once: a missing argument throws
// std::out_of_range, and the readings are as lenient as the window has always
// been (a number or a flag where a text belongs is shown as text, a decimal
// text or a flag counts as a number, an absent flag is false).
namespace wlk::messageviews {

namespace detail {

inline const MessageArg& element(const Message& m, std::size_t i)
{
    if (i >= m.args().size())
        throw std::out_of_range(
            "message " + std::to_string(static_cast<int>(m.code())) + " lacks element " + std::to_string(i + 1));
    return m.args()[i];
}

inline std::string text(const Message& m, std::size_t i)
{
    const MessageArg& arg = element(m, i);
    if (const auto* s = std::get_if<std::string>(&arg))
        return *s;
    if (const auto* n = std::get_if<std::int64_t>(&arg))
        return std::to_string(*n);
    return std::get<bool>(arg) ? "True" : "False";
}

inline std::int64_t wholeNumber(const Message& m, std::size_t i)
{
    const MessageArg& arg = element(m, i);
    if (const auto* n = std::get_if<std::int64_t>(&arg))
        return *n;
    if (const auto* b = std::get_if<bool>(&arg))
        return *b ? 1 : 0;
    return std::stoll(std::get<std::string>(arg));
}

inline bool flag(const Message& m, std::size_t i)
{
    if (i >= m.args().size())
        return false;
    const MessageArg& arg = m.args()[i];
    if (const auto* b = std::get_if<bool>(&arg))
        return *b;
    if (const auto* n = std::get_if<std::int64_t>(&arg))
        return *n != 0;
    return !std::get<std::string>(arg).empty();
}

} // namespace detail

// LAUNCHER_ERROR: the text for the player; closeWindow once it is acknowledged.
struct Error {
    std::string text;
    bool closeWindow;
    static Error from(const Message& m) { return {detail::text(m, 0), detail::flag(m, 1)}; }
};

// LAUNCHER_VERSION_UPDATE: the new version, its change log, the page to open.
struct VersionUpdate {
    std::string version;
    std::string changeLog;
    std::string url;
    static VersionUpdate from(const Message& m) { return {detail::text(m, 0), detail::text(m, 1), detail::text(m, 2)}; }
};

// LAUNCHER_REQUEST_TFA: the account server's banner for the prompt.
struct RequestTfa {
    std::string banner;
    static RequestTfa from(const Message& m) { return {detail::text(m, 0)}; }
};

// LAUNCHER_STATUS: the new status line; empty clears it.
struct Status {
    std::string text;
    static Status from(const Message& m) { return {detail::text(m, 0)}; }
};

// LAUNCHER_PROGRESS: a percentage, or kHide; a status line beside it.
struct Progress {
    static constexpr std::int64_t kHide = -1;
    std::int64_t percent;
    std::optional<std::string> text;
    static Progress from(const Message& m)
    {
        Progress p{detail::wholeNumber(m, 0), std::nullopt};
        if (m.args().size() > 1)
            p.text = detail::text(m, 1);
        return p;
    }
};

// LAUNCHER_PLAY_RETRY: the game client's exit code.
struct PlayRetry {
    std::int64_t exitCode;
    static PlayRetry from(const Message& m) { return {detail::wholeNumber(m, 0)}; }
};

// LAUNCHER_SAVE_USER: the account name and its login cookie.
struct SaveUser {
    std::string name;
    std::string cookie;
    static SaveUser from(const Message& m) { return {detail::text(m, 0), detail::text(m, 1)}; }
};

// The other codes (LAUNCHER_ENABLE_CONTROLS, LAUNCHER_CLEAR_PASSWORD,
// LAUNCHER_HIDE, LAUNCHER_SHOW, LAUNCHER_EXIT) carry nothing to read.

} // namespace wlk::messageviews

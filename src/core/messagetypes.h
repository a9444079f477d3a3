#pragma once

#include "core/messagequeue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace wlk {

// Codes of the messages that travel from the worker side to the window, with
// their numbers on the queue. A switch over them names every code, so that the
// compiler points at a switch that misses one; a number outside the list is a
// code of nobody's and is ignored.
enum class MessageCode : int {
    LAUNCHER_ERROR = 0,
    LAUNCHER_VERSION_UPDATE = 1,
    LAUNCHER_REQUEST_TFA = 2,
    LAUNCHER_STATUS = 3,
    LAUNCHER_PROGRESS = 4,
    LAUNCHER_PLAY_RETRY = 5,
    LAUNCHER_ENABLE_CONTROLS = 6,
    LAUNCHER_CLEAR_PASSWORD = 7,
    LAUNCHER_SAVE_USER = 8,
    LAUNCHER_HIDE = 997,
    LAUNCHER_SHOW = 998,
    LAUNCHER_EXIT = 999,
};

// The codes by their plain names (messagetypes::LAUNCHER_STATUS).
namespace messagetypes {
using enum MessageCode;
} // namespace messagetypes

using MessageArg = std::variant<std::string, std::int64_t, bool>;

// A message on launcherToGui: either a bare code, or a sequence whose first
// element is the code and whose further elements are the arguments.
class Message {
public:
    // The form the worker uses for messages without arguments.
    static Message bare(MessageCode code) { return Message(code, {}, true); }

    template <typename... Args> static Message of(MessageCode code, Args&&... args)
    {
        return Message(code, {toArg(std::forward<Args>(args))...}, false);
    }

    MessageCode code() const { return code_; }
    bool isBare() const { return bare_; }
    const std::vector<MessageArg>& args() const { return args_; }

    // Argument access by position; nothing when absent or of another kind.
    std::optional<std::string> text(std::size_t i) const { return at<std::string>(i); }
    std::optional<std::int64_t> integer(std::size_t i) const { return at<std::int64_t>(i); }
    std::optional<bool> flag(std::size_t i) const { return at<bool>(i); }

    bool operator==(const Message&) const = default;

private:
    Message(MessageCode code, std::vector<MessageArg> args, bool bare)
        : code_(code)
        , args_(std::move(args))
        , bare_(bare)
    {
    }

    template <typename T> std::optional<T> at(std::size_t i) const
    {
        if (i >= args_.size())
            return std::nullopt;
        if (const T* v = std::get_if<T>(&args_[i]))
            return *v;
        return std::nullopt;
    }

    static MessageArg toArg(bool b) { return b; }
    static MessageArg toArg(const char* s) { return std::string(s); }
    static MessageArg toArg(std::string s) { return s; }
    static MessageArg toArg(std::string_view s) { return std::string(s); }
    template <typename I>
    requires std::is_integral_v<I>
    static MessageArg toArg(I i) { return static_cast<std::int64_t>(i); }

    MessageCode code_;
    std::vector<MessageArg> args_;
    bool bare_;
};

// The player's credentials, put by the window when Go is pressed.
struct Credentials {
    std::string username;
    std::string password; // a password, or the saved login cookie
    bool remember = false;
    bool operator==(const Credentials&) const = default;
};

// The window's answers on guiToLauncher. std::monostate is the absent value
// of a cancelled two-step prompt; std::string is a two-step code; bool is the
// answer to the retry question.
using GuiAnswer = std::variant<std::monostate, Credentials, std::string, bool>;

using LauncherToGuiQueue = MessageQueue<Message>;
using GuiToLauncherQueue = MessageQueue<GuiAnswer>;

} // namespace wlk

// The worker's handling of the account server's answers: any status, reason
// phrase and body, to a password login or to a cookie login. The messages the
// window receives, the state the worker goes to and the play cookie and game
// server it keeps are checked against the rules for these answers written out
// here once more, and neither the password nor the saved cookie may reach the
// log or the window.
//
// Input: a flags byte (bit 0: cookie login; bit 1: no answer at all; bit 2:
// the body was cut at the client's size limit), two bytes of status (little
// endian), the reason phrase up to a line feed, then the body.
#include "core/localizer.h"
#include "core/logging.h"
#include "launcher/wlklauncher.h"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wlk;
using namespace wlk::messagetypes;
using json = nlohmann::json;

const std::string kPassword = "Pw-7c2e-fuzz-secret";
const std::string kSavedCookie = "Ck-91d0-fuzz-secret";

std::ostringstream logged;

// The worker from the answer on: the states before it and after it only record.
class Worker : public launcher::WLKLauncher {
public:
    Worker(GuiToLauncherQueue& in, LauncherToGuiQueue& out, bool byCookie, std::optional<platform::HttpResponse> answer)
        : WLKLauncher(in, out)
    {
        addState("GetCredentials", [this, byCookie](const fsm::StateArgs&) {
            if (started) {
                ended = "GetCredentials";
                return;
            }
            started = true;
            credentials = Credentials{"alice", byCookie ? kSavedCookie : kPassword, true};
            request("Patch");
        });
        addState("Patch", [this](const fsm::StateArgs&) { request("SubmitCredentials"); });
        addState("SubmitCredentials", [this, byCookie, answer](const fsm::StateArgs&) {
            actOnWebServerAnswer(byCookie ? "RememberMeLogin" : "LoginResponse", answer);
        });
        addState("SubmitTFACode", [this](const fsm::StateArgs&) { ended = "SubmitTFACode"; });
        addState("LaunchGame", [this](const fsm::StateArgs&) { ended = "LaunchGame"; });
    }

    void enterOff() override { ended = "Off"; }

    bool started = false;
    std::string ended;
    using WLKLauncher::cookie;
    using WLKLauncher::gameserver;
};

struct Expected {
    std::vector<Message> messages;
    std::string state; // empty: the worker comes to rest in the answer's own state
    std::string cookie = {};
    std::string gameserver = {};
};

Expected outcome(std::vector<Message> messages, std::string state)
{
    Expected e;
    e.messages = std::move(messages);
    e.state = std::move(state);
    return e;
}

Expected launch(std::string cookie, std::string gameserver)
{
    Expected e = outcome({}, "LaunchGame");
    e.cookie = std::move(cookie);
    e.gameserver = std::move(gameserver);
    return e;
}

std::optional<std::string> text(const json& answer, const char* name)
{
    const auto it = answer.find(name);
    return it != answer.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

Expected refused(const json& answer)
{
    return outcome(
        {Message::of(LAUNCHER_ERROR, text(answer, "banner").value_or(std::string(localizer::ERR_InvalidLogin)))},
        "GetCredentials");
}

Expected expect(bool byCookie, const std::optional<platform::HttpResponse>& answer)
{
    const auto error = [](std::string t) { return outcome({Message::of(LAUNCHER_ERROR, t)}, "GetCredentials"); };
    if (!answer || answer->status == 503)
        return error("ERR006: " + std::string(localizer::ERR_AccServerDown));
    if (answer->status != 200)
        return error("ERR002: Non-OK (" + std::to_string(answer->status) + " - " + answer->reason
            + ") response received when authenticating.");
    const json body = answer->bodyCut ? json() : json::parse(answer->body, nullptr, false);
    if (!body.is_object())
        return error("ERR001: " + std::string(localizer::ERR_JSONParseError));

    const std::optional<std::string> success = body.contains("success") ? text(body, "success") : "false";
    if (byCookie) {
        const std::optional<std::string> server = text(body, "gameserver");
        if (success != "true" || !server || *server == "no-server")
            return refused(body);
        return launch(kSavedCookie, *server);
    }
    if (success == "true")
        return launch(
            text(body, "cookie").value_or("NoCookieGiven"), text(body, "gameserver").value_or("NoServerGiven"));
    if (success == "false") {
        Expected e = refused(body);
        e.messages.push_back(Message::bare(LAUNCHER_CLEAR_PASSWORD));
        return e;
    }
    if (success == "partial") {
        if (!text(body, "responseToken"))
            return outcome(
                {Message::of(LAUNCHER_ERROR, "ERR005: " + std::string(localizer::ERR_TFAWithoutToken))}, "Off");
        return outcome(
            {Message::of(LAUNCHER_STATUS, ""), Message::of(LAUNCHER_REQUEST_TFA, text(body, "banner").value_or(""))},
            "SubmitTFACode");
    }
    // A verdict the worker does not know is as unreadable as broken JSON.
    return error("ERR001: " + std::string(localizer::ERR_JSONParseError));
}

bool mentions(const Message& m, const std::string& secret)
{
    for (const auto& arg : m.args())
        if (const auto* s = std::get_if<std::string>(&arg); s && s->find(secret) != std::string::npos)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    logging::addSink(std::make_shared<spdlog::sinks::ostream_sink_st>(logged));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const bool byCookie = data[0] & 1;
    std::optional<platform::HttpResponse> answer;
    if (!(data[0] & 2)) {
        answer.emplace();
        answer->status = data[1] | (data[2] << 8);
        const std::size_t eol = input.find('\n', 3);
        answer->reason = input.substr(3, eol == std::string::npos ? std::string::npos : eol - 3);
        answer->body = eol == std::string::npos ? "" : input.substr(eol + 1);
        answer->bodyCut = data[0] & 4;
    }

    GuiToLauncherQueue in;
    LauncherToGuiQueue out;
    in.put(std::string("123456")); // the code the player types when asked for one
    logged.str("");
    Worker worker(in, out, byCookie, answer);
    worker.request("GetCredentials");

    std::vector<Message> messages;
    while (auto m = out.get_nowait())
        messages.push_back(std::move(*m));
    const Expected expected = expect(byCookie, answer);
    if (messages != expected.messages || worker.ended != expected.state)
        std::abort();
    if (worker.ended == "LaunchGame" && (worker.cookie != expected.cookie || worker.gameserver != expected.gameserver))
        std::abort();

    for (const std::string& secret : {kPassword, kSavedCookie}) {
        if (input.find(secret) != std::string::npos)
            continue; // the server itself sent it
        if (logged.str().find(secret) != std::string::npos)
            std::abort();
        for (const Message& m : messages)
            if (mentions(m, secret))
                std::abort();
    }
    return 0;
}

#pragma once

#include "core/localizer.h"
#include "core/messagetypes.h"
#include "support/envvar.h"
#include "support/fakegame.h"
#include "support/httpsserver.h"
#include "support/logcapture.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace wlk {
void PrintTo(const Message& message, std::ostream* os);
}

namespace wlk::test {

class FakeCredentialStore;

inline const std::string kPrompt(localizer::GUI_EnterCredentials);
inline const std::string kLoginOk = R"({"success": "true", "cookie": "play-cookie", "gameserver": "gs.example:7198"})";

// Messages as the worker sends them.
inline Message status(std::string_view text)
{
    return Message::of(messagetypes::LAUNCHER_STATUS, text);
}
inline Message error(std::string_view text)
{
    return Message::of(messagetypes::LAUNCHER_ERROR, text);
}
inline Message bare(MessageCode code)
{
    return Message::bare(code);
}
inline Message hideProgress()
{
    return Message::of(messagetypes::LAUNCHER_PROGRESS, -1);
}

// The worker with everything it talks to: one HTTPS server that is mirror,
// manifest host and account server, an installation directory holding the
// fake game as WLKEngine, and pauses that take no real time.
class WorkerTest : public ::testing::Test {
protected:
    struct Reply {
        Reply(int s = 200, std::string b = "", HttpsServer::Headers h = {})
            : status(s)
            , body(std::move(b))
            , headers(std::move(h))
        {
        }
        int status;
        std::string body;
        HttpsServer::Headers headers;
    };

    void SetUp() override;
    void TearDown() override;

    // Answers for the next logins, in order; the last one serves every later
    // login. By default every login succeeds with kLoginOk.
    void answerLogins(std::vector<Reply> replies);
    // The forms posted to the account server so far, as sent.
    std::vector<std::string> postedForms() const;

    // Runs the worker from start until it ends, with `answers` waiting on its
    // input as the window would put them, followed by one absent value that
    // makes a worker waiting for credentials close. Gives every message sent,
    // without the patcher's own status and progress messages.
    std::vector<Message> run(std::vector<GuiAnswer> answers);

    std::vector<std::chrono::milliseconds> pauses() const;

    // The game's variables are absent here, as in a fresh program, and come
    // back as they were after the test.
    EnvVar noPersistCookie{"WLK_PERSISTCOOKIE", nullptr};
    EnvVar noPlayCookie{"WLK_PLAYCOOKIE", nullptr};
    EnvVar noGameServer{"WLK_GAMESERVER", nullptr};
    ScratchDir installation{"worker"};
    std::filesystem::path base = installation.path();
    HttpsServer server;
    FakeGame game;
    LogCapture logs;
    FakeCredentialStore* credentialStore = nullptr; // owned by the saved-login store
    GuiToLauncherQueue input;
    LauncherToGuiQueue output;
    // Whether the 0.25 s pause lasts until the game has ended, so that the
    // first check finds it ended.
    bool gameEndsDuringFirstPause = true;

private:
    std::filesystem::path previousDir_;
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    Reply lastReply_;
    std::vector<std::chrono::milliseconds> pauses_;
};

} // namespace wlk::test

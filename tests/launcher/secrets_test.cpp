// Neither the password nor the login cookie may reach the log file or the
// launcher's standard output, whatever path the login takes.
#include "workertest.h"

#include "core/logging.h"
#include "savedlogins/savedlogins.h"
#include "support/fakegame.h"

#include <fstream>
#include <sstream>

namespace wlk::test {
namespace {

TEST_F(WorkerTest, PasswordAndCookieStayOutOfTheLogAndStandardOutput)
{
    const std::string password = "Pw-4f8e-secret";
    const std::string cookie = "Ck-9a1b-secret";
    const auto logFile = base / "logs_launcher" / "secrets.log";
    std::filesystem::create_directories(logFile.parent_path());
    logging::openLogFile(logFile);
    answerLogins({{200, R"({"success": "false"})"}, {503, password + cookie},
        {200, R"({"success": "partial", "responseToken": "tok", "banner": "Code?"})"},
        {200, R"({"success": "true", "cookie": ")" + cookie + R"(", "gameserver": "gs"})"}});
    game.script({"exit 0", "exit 19"});

    testing::internal::CaptureStdout();
    run({
        Credentials{"alice", password, true}, // refused
        Credentials{"alice", password, true}, // server down
        Credentials{"alice", password, true}, std::string("123456"), // two-step, remembered launch
        Credentials{"alice", cookie, true}, // by the saved cookie; the game forgets it
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    logging::flush();

    ASSERT_EQ(game.runs().size(), 2u) << "both launches happened";
    EXPECT_EQ(postedForms().back(), "cookie=" + cookie);
    std::ostringstream logged;
    logged << std::ifstream(logFile).rdbuf();
    ASSERT_NE(logged.str().find("Starting the game client"), std::string::npos) << "the log file was written";
    for (const auto& secret : {password, cookie}) {
        EXPECT_EQ(logged.str().find(secret), std::string::npos) << secret << " in the log:\n" << logged.str();
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret << " on standard output:\n" << printed;
    }
}

} // namespace
} // namespace wlk::test

// The worker's cycle: start-up, waiting for Go, the patch run of every
// attempt, and what a failed update check leaves the player to do.
#include "workertest.h"

#include "core/settings.h"

#include <atomic>

namespace wlk::test {
namespace {

using namespace messagetypes;

const Credentials kAlice{"alice", "hunter2", false};

TEST_F(WorkerTest, StartClearsTheStatusPromptsAndWaitsForGo)
{
    const auto sent = run({});

    EXPECT_EQ(sent, (std::vector<Message>{status(""), status(kPrompt), bare(LAUNCHER_EXIT)}));
    EXPECT_EQ(server.requestCount("/content/patchmanifest.txt"), 0u) << "nothing happens before Go";
    EXPECT_TRUE(postedForms().empty());
}

TEST_F(WorkerTest, EveryAttemptPatchesBeforeTheLoginIsSent)
{
    answerLogins({{200, R"({"success": "false"})"}, {200, kLoginOk}});

    run({kAlice, kAlice});

    std::vector<std::string> order;
    for (const auto& request : server.requests())
        if (request.path == "/content/patchmanifest.txt" || request.path == "/api/login")
            order.push_back(request.path);
    EXPECT_EQ(order,
        (std::vector<std::string>{
            "/content/patchmanifest.txt", "/api/login", "/content/patchmanifest.txt", "/api/login"}));
}

TEST_F(WorkerTest, FailedUpdateCheckUnlocksTheWindowAndTheNextGoTriesAgain)
{
    // The mirror is down for the first attempt and back for the second.
    std::atomic<int> manifestRequests = 0;
    server.handle("GET", "/content/patchmanifest.txt", [&](const httplib::Request&, httplib::Response& res) {
        if (manifestRequests++ == 0) {
            res.status = 503;
            return;
        }
        res.set_content("{}", "text/plain");
    });
    const Credentials retyped{"alice", "hunter2-again", false};

    const auto sent = run({kAlice, retyped});

    const std::vector<Message> expected{status(""), status(kPrompt),
        // the failed attempt
        bare(LAUNCHER_ENABLE_CONTROLS), status(localizer::GUI_UpdateCheckFailed()), hideProgress(),
        // the failure text stays while the worker waits; the next Go patches and logs in
        hideProgress(), status(localizer::GUI_Authing), status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE),
        bare(LAUNCHER_SHOW), bare(LAUNCHER_ENABLE_CONTROLS), bare(LAUNCHER_CLEAR_PASSWORD),
        status(localizer::GUI_PlayAgain), bare(LAUNCHER_EXIT)};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(localizer::GUI_UpdateCheckFailed(),
        "Uh oh! The update check failed. Check " + settings().StatusPageURL + " for more information.");
    EXPECT_EQ(logs.count("WLKLauncher ERROR Exception occurred during patching"), 1);
    EXPECT_EQ(postedForms(), std::vector<std::string>{"username=alice&password=hunter2-again&persistent=false"})
        << "the credentials of the failed attempt are dropped";
    EXPECT_EQ(game.runs().size(), 1u);
}

TEST_F(WorkerTest, AnswerOtherThanCredentialsClosesTheLauncher)
{
    const auto sent = run({true});

    EXPECT_EQ(sent, (std::vector<Message>{status(""), status(kPrompt), bare(LAUNCHER_EXIT)}));
    EXPECT_EQ(server.requestCount("/content/patchmanifest.txt"), 0u);
}

} // namespace
} // namespace wlk::test

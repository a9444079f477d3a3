// The conversation with the account server: the forms, the answers and the
// numbered errors the player sees.
#include "workertest.h"

#include "core/httpoptions.h"
#include "core/settings.h"
#include "launcher/apiclient.h"
#include "platform/httpclient.h"
#include "savedlogins/savedlogins.h"
#include "support/hostplatform.h"
#include "version.h"

#include <tuple>

namespace wlk::test {
namespace {

using namespace messagetypes;

const Credentials kAlice{"alice", "hunter2", false};
// Same name and password as kAlice; only the remember flag differs, so a difference in the
// messages comes from that flag.
const Credentials kAliceRemembered{"alice", "hunter2", true};

// What the window sees from the login on, up to the next prompt.
std::vector<Message> afterPatch(const std::vector<Message>& sent)
{
    // The first hideProgress marks the end of the patch run. Later ones stay in the result, so a
    // test with two Gos sees the second patch run end as well. Without one the result is empty.
    auto leftPatch = std::find(sent.begin(), sent.end(), hideProgress());
    return leftPatch == sent.end() ? std::vector<Message>{} : std::vector<Message>(leftPatch + 1, sent.end());
}

// The argument is the status code with its reason: "302 - Found" gives "ERR002: Non-OK (302 -
// Found) response received when authenticating."
std::string err002(const std::string& response)
{
    return "ERR002: Non-OK (" + response + ") response received when authenticating.";
}

// The numbered texts are spelled out, so a change of wording or number fails these tests; kInvalid
// follows the localizer instead.
const std::string kErr001 = "ERR001: Error parsing JSON.";
const std::string kErr005 = "ERR005: Cannot input Two-Step Login code while there is no token!";
const std::string kErr006 = "ERR006: We're having a hard time contacting the Account Server. Try again soon!";
const std::string kInvalid = std::string(localizer::ERR_InvalidLogin);

// A whole game round after a login that is not saved. It ends with LAUNCHER_EXIT, so it fits only
// the last Go of a run.
const std::vector<Message> kLaunchedAndBack{status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE),
    bare(LAUNCHER_SHOW), bare(LAUNCHER_ENABLE_CONTROLS), bare(LAUNCHER_CLEAR_PASSWORD),
    status(localizer::GUI_PlayAgain), bare(LAUNCHER_EXIT)};

using Seq = std::vector<Message>;

// One answer of the account server and the messages it must lead to.
struct AnswerCase {
    std::string name;
    int status;
    std::string body;
    // After (LAUNCHER_STATUS, GUI_Authing); nothing: the launch and its messages.
    std::optional<std::vector<Message>> then;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordLoginAnswerTest : public WorkerTest, public ::testing::WithParamInterface<AnswerCase> { };

TEST_P(PasswordLoginAnswerTest, ShowsWhatTheAnswerMeans)
{
    answerLogins({{GetParam().status, GetParam().body}});

    const auto sent = afterPatch(run({kAlice}));

    std::vector<Message> expected{status(localizer::GUI_Authing)};
    // value_or returns a new vector; binding it to a const reference keeps it alive to the end of
    // the test.
    const auto& then = GetParam().then.value_or(kLaunchedAndBack);
    expected.insert(expected.end(), then.begin(), then.end());
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(postedForms().size(), 1u) << "the same credentials are never sent again by themselves";
}

// Has to stay below kInvalid: objects at namespace scope are initialised in the order of their
// definitions in the file. A refusal clears the password box, whereas an unreadable answer leaves
// it as it is.
const std::vector<Message> kRefused{
    error(kInvalid), bare(LAUNCHER_CLEAR_PASSWORD), status(kPrompt), bare(LAUNCHER_EXIT)};
// A verdict the worker cannot act on is as unreadable as broken JSON.
const std::vector<Message> kUnreadable{error(kErr001), status(kPrompt), bare(LAUNCHER_EXIT)};

// The HTTP status is judged before the body: 503 gives ERR006 and 500 gives ERR002 although both
// bodies report success. With 200, only the exact texts "true", "false" and "partial" are
// understood; a JSON true or "TRUE" is unreadable, but an absent success counts as a refusal. The
// large body is valid JSON of 1,048,610 bytes, 34 above the client's limit, and so fails as
// unreadable. A partial answer without a textual token ends in ERR005 with no new prompt.
INSTANTIATE_TEST_SUITE_P(Answers, PasswordLoginAnswerTest,
    ::testing::Values(AnswerCase{"Unavailable", 503, R"({"success": "true"})",
                          Seq{error(kErr006), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{"NotFound", 404, "", Seq{error(err002("404 - Not Found")), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{"ServerError", 500, kLoginOk,
            Seq{error(err002("500 - Internal Server Error")), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{
            "Teapot", 418, kLoginOk, Seq{error(err002("418 - I'm a teapot")), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{"EmptyBody", 200, "", Seq{error(kErr001), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{
            "NotJson", 200, "<html>maintenance</html>", Seq{error(kErr001), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{"JsonButNoObject", 200, R"(["success", "true"])",
            Seq{error(kErr001), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{"BodyAboveOneMebibyte", 200,
            R"({"success": "true", "padding": ")" + std::string(1024 * 1024, 'x') + "\"}",
            Seq{error(kErr001), status(kPrompt), bare(LAUNCHER_EXIT)}},
        AnswerCase{"Refused", 200, R"({"success": "false"})", kRefused},
        AnswerCase{"RefusedWithBanner", 200, R"({"success": "false", "banner": "Your account is <b>locked</b>."})",
            Seq{error("Your account is <b>locked</b>."), bare(LAUNCHER_CLEAR_PASSWORD), status(kPrompt),
                bare(LAUNCHER_EXIT)}},
        AnswerCase{"SuccessMissing", 200, R"({"cookie": "c", "gameserver": "g"})", kRefused},
        AnswerCase{"BannerNotText", 200, R"({"success": "false", "banner": 42})", kRefused},
        AnswerCase{"SuccessIsJsonTrue", 200, R"({"success": true, "cookie": "c", "gameserver": "g"})", kUnreadable},
        AnswerCase{"SuccessIsJsonNull", 200, R"({"success": null})", kUnreadable},
        AnswerCase{"SuccessInCapitals", 200, R"({"success": "TRUE", "cookie": "c", "gameserver": "g"})", kUnreadable},
        AnswerCase{"PartialWithoutToken", 200, R"({"success": "partial", "banner": "Code?"})",
            Seq{error(kErr005), bare(LAUNCHER_EXIT)}},
        AnswerCase{"PartialWithTokenNotText", 200, R"({"success": "partial", "responseToken": 7})",
            Seq{error(kErr005), bare(LAUNCHER_EXIT)}},
        AnswerCase{"Success", 200, kLoginOk, std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST_F(WorkerTest, UnknownSuccessValueAsksForCredentialsAgainAndTellsTheOperator)
{
    answerLogins({{200, R"({"success": "maybe"})"}, {200, kLoginOk}});

    // The second Go shows that the worker is still waiting for credentials after the odd answer
    // and has not stopped with an error.
    const auto sent = afterPatch(run({kAlice, kAlice}));

    // No LAUNCHER_CLEAR_PASSWORD follows the error, so the player can press Go again without
    // retyping.
    const std::vector<Message> expected{status(localizer::GUI_Authing), error(kErr001), status(kPrompt), hideProgress(),
        status(localizer::GUI_Authing), status(localizer::GUI_PlayGameFarewell), bare(LAUNCHER_HIDE),
        bare(LAUNCHER_SHOW), bare(LAUNCHER_ENABLE_CONTROLS), bare(LAUNCHER_CLEAR_PASSWORD),
        status(localizer::GUI_PlayAgain), bare(LAUNCHER_EXIT)};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(logs.count("WLKLauncher ERROR The account server's answer has an unknown success value \"maybe\""), 1);
    EXPECT_EQ(postedForms().size(), 2u) << "the next Go logs in afresh";
}

TEST_F(WorkerTest, RedirectIsNotFollowed)
{
    answerLogins({{302, "", {{"Location", "/elsewhere"}}}});
    // This target would accept the login, so following the redirect would show up both as a
    // launched game and in the request count.
    server.handle("POST", "/elsewhere",
        [](const httplib::Request&, httplib::Response& res) { res.set_content(kLoginOk, "application/json"); });

    const auto sent = afterPatch(run({kAlice}));

    EXPECT_EQ(sent,
        (std::vector<Message>{
            status(localizer::GUI_Authing), error(err002("302 - Found")), status(kPrompt), bare(LAUNCHER_EXIT)}));
    EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
}

TEST_F(WorkerTest, UnreachableAccountServerIsLoggedAndShownAsDown)
{
    Settings s = settings();
    // Only the account server's address changes. The patch run uses other addresses and still
    // succeeds, so the failure belongs to the login alone.
    s.WebBaseURL = HttpsServer::refusingUrl();
    establishSettings(s);

    const auto sent = afterPatch(run({kAlice}));

    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_Authing), error(kErr006), status(kPrompt), bare(LAUNCHER_EXIT)}));
    const auto records = logs.messages();
    // The record has several lines: the first names the request and the cause comes further down,
    // so both are looked for in the same record.
    const auto line = std::find_if(records.begin(), records.end(), [](const std::string& r) {
        return r.starts_with("WLKLauncher ERROR Error POSTing from /api/login?format=json\n");
    });
    ASSERT_NE(line, records.end());
    EXPECT_NE(line->find("TransportError"), std::string::npos) << *line;
}

TEST_F(WorkerTest, PasswordLoginFormCarriesTheRememberFlag)
{
    answerLogins({{200, R"({"success": "false"})"}});

    // The name and password hold characters that have a meaning in a form. A blank becomes +, &
    // becomes %26 and = becomes %3D; unescaped, the & would end the password after its first
    // letter.
    run({Credentials{"alice b", "p&ss=word", true}, Credentials{"alice b", "p&ss=word", false}});

    EXPECT_EQ(postedForms(),
        (std::vector<std::string>{"username=alice+b&password=p%26ss%3Dword&persistent=true",
            "username=alice+b&password=p%26ss%3Dword&persistent=false"}));
    const auto posted = server.requests();
    const auto login = std::find_if(posted.begin(), posted.end(), [](const auto& r) { return r.method == "POST"; });
    EXPECT_EQ(login->target, "/api/login?format=json");
    EXPECT_EQ(login->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(login->header("User-Agent"), std::string("Gantrix/") + kVersion + " (" + hostPlatformTag() + ")");
}

TEST_F(WorkerTest, StoredCookieInThePasswordBoxLogsInByCookie)
{
    savedlogins::save_login("carol", "saved-cookie");
    // Makes daves-cookie a cookie that really is stored, so the last attempt tests whose cookie it
    // is and not merely whether it is known.
    savedlogins::save_login("dave", "daves-cookie");
    answerLogins({{200, R"({"success": "false"})"}});

    run({
        Credentials{"carol", "saved-cookie", false}, // the saved account, remember box unchecked
        Credentials{"carol", "typed-password", false}, // a typed password that is not the cookie
        Credentials{"erin", "saved-cookie", false}, // no cookie stored for this name
        Credentials{"carol", "daves-cookie", false}, // another account's cookie
    });

    // The cookie form is chosen only if the password field equals the cookie stored under the very
    // name that was entered. The remember flag is false in all four attempts and does not stand in
    // the way of the first.
    EXPECT_EQ(postedForms(),
        (std::vector<std::string>{"cookie=saved-cookie", "username=carol&password=typed-password&persistent=false",
            "username=erin&password=saved-cookie&persistent=false",
            "username=carol&password=daves-cookie&persistent=false"}));
}

TEST_F(WorkerTest, CookieLoginLaunchesWithTheStoredCookie)
{
    savedlogins::save_login("carol", "saved-cookie");
    // The cookie in this answer differs from the stored one, so the game's environment shows which
    // of the two was used. The game server does come from the answer.
    answerLogins({{200, R"({"success": "true", "cookie": "ignored", "gameserver": "gs2:7198"})"}});

    const auto sent = afterPatch(run({Credentials{"carol", "saved-cookie", false}}));

    std::vector<Message> expected{status(localizer::GUI_Authing)};
    // The password box is cleared here because the remember flag is off, even though the login
    // itself came from a saved cookie.
    expected.insert(expected.end(), kLaunchedAndBack.begin(), kLaunchedAndBack.end());
    EXPECT_EQ(sent, expected);
    ASSERT_EQ(game.runs().size(), 1u);
    EXPECT_EQ(game.runs()[0]["env"]["WLK_PLAYCOOKIE"], "saved-cookie");
    EXPECT_EQ(game.runs()[0]["env"]["WLK_GAMESERVER"], "gs2:7198");
}

// shown is the error text the player must see for the given body.
struct CookieRefusal {
    std::string name;
    std::string body;
    std::string shown;
};

void PrintTo(const CookieRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class CookieLoginRefusalTest : public WorkerTest, public ::testing::WithParamInterface<CookieRefusal> { };

TEST_P(CookieLoginRefusalTest, KeepsTheSavedLoginAndThePasswordBox)
{
    savedlogins::save_login("carol", "saved-cookie");
    answerLogins({{200, GetParam().body}});

    // Unlike a refused password, a refused cookie sends no LAUNCHER_CLEAR_PASSWORD: the box still
    // holds the cookie, and the saved login is kept, so the same Go can be tried again.
    const auto sent = afterPatch(run({Credentials{"carol", "saved-cookie", false}}));

    EXPECT_EQ(sent,
        (std::vector<Message>{
            status(localizer::GUI_Authing), error(GetParam().shown), status(kPrompt), bare(LAUNCHER_EXIT)}));
    EXPECT_EQ(savedlogins::get_cookie_for_login("carol"), "saved-cookie");
    EXPECT_TRUE(game.runs().empty());
}

// A cookie login succeeds only with the text "true" and a game server given as text other than
// "no-server". Everything else is a refusal, shown with the banner if there is one. Partial does
// not lead to a code question, and a JSON true gives the invalid-login text where a password login
// gives ERR001.
INSTANTIATE_TEST_SUITE_P(Answers, CookieLoginRefusalTest,
    ::testing::Values(CookieRefusal{"Refused", R"({"success": "false", "banner": "Expired"})", "Expired"},
        CookieRefusal{"PartialCountsAsRefusal", R"({"success": "partial", "responseToken": "t"})", kInvalid},
        CookieRefusal{"NoServer", R"({"success": "true"})", kInvalid},
        CookieRefusal{"ServerNamedNoServer", R"({"success": "true", "gameserver": "no-server"})", kInvalid},
        CookieRefusal{"ServerNotText", R"({"success": "true", "gameserver": ["gs"]})", kInvalid},
        CookieRefusal{"SuccessIsJsonTrue", R"({"success": true, "gameserver": "gs"})", kInvalid}),
    [](const auto& row) { return row.param.name; });

TEST_F(WorkerTest, SuccessWithoutCookieOrServerLaunchesWithStandIns)
{
    // The cookie is null and the game server absent: both count as not given. A password login
    // still starts the game then, while a cookie login without a server is refused.
    answerLogins({{200, R"({"success": "true", "cookie": null})"}});

    run({kAlice});

    ASSERT_EQ(game.runs().size(), 1u);
    EXPECT_EQ(game.runs()[0]["env"]["WLK_PLAYCOOKIE"], "NoCookieGiven");
    EXPECT_EQ(game.runs()[0]["env"]["WLK_GAMESERVER"], "NoServerGiven");
}

TEST_F(WorkerTest, RememberedSuccessWithoutCookieSavesNothingAndStartsTheGame)
{
    answerLogins({{200, R"({"success": "true", "gameserver": "gs.example:7198"})"}});

    const auto sent = afterPatch(run({kAliceRemembered}));

    std::vector<Message> expected{status(localizer::GUI_Authing)};
    expected.insert(expected.end(), kLaunchedAndBack.begin(), kLaunchedAndBack.end());
    // The list is the one for a login that is not saved, although the remember flag was set: what
    // counts is whether there is a cookie to save.
    EXPECT_EQ(sent, expected) << "no LAUNCHER_SAVE_USER, and the password box is cleared as for any unsaved login";
    EXPECT_FALSE(savedlogins::get_saved_logins().contains("alice"));
    // If the text NoCookieGiven were saved as a cookie, the next Go would offer it to the account
    // server as a login.
    EXPECT_EQ(savedlogins::get_cookie_for_login("alice"), std::nullopt);
    EXPECT_EQ(
        logs.count("WLKLauncher WARNING The account server sent no login cookie: the login of alice is not saved"), 1);
    ASSERT_EQ(game.runs().size(), 1u);
    EXPECT_EQ(game.runs()[0]["env"]["WLK_PLAYCOOKIE"], "NoCookieGiven");
    // The variable follows what was saved, not what was ticked.
    EXPECT_FALSE(game.runs()[0]["env"].contains("WLK_PERSISTCOOKIE"));
}

TEST_F(WorkerTest, TwoStepLoginAsksUntilTheServerIsSatisfied)
{
    // The three answers are used in order: for the password, for the first code and for the second
    // code.
    answerLogins({{200, R"({"success": "partial", "responseToken": "tok1", "banner": "Code from your app:"})"},
        {200, R"({"success": "partial", "responseToken": "tok2"})"}, {200, kLoginOk}});

    // An empty string is still a code and is sent as such; only std::monostate cancels the
    // question.
    const auto sent = afterPatch(run({kAlice, std::string("123456"), std::string("")}));

    // Each question first empties the status line and then passes on the banner, or an empty text
    // if the answer has none. GUI_Authing returns once a code has been given.
    std::vector<Message> expected{status(localizer::GUI_Authing), status(""),
        Message::of(LAUNCHER_REQUEST_TFA, "Code from your app:"), status(localizer::GUI_Authing), status(""),
        Message::of(LAUNCHER_REQUEST_TFA, ""), status(localizer::GUI_Authing)};
    expected.insert(expected.end(), kLaunchedAndBack.begin(), kLaunchedAndBack.end());
    EXPECT_EQ(sent, expected);
    // Each code travels with the token of the latest answer: 123456 goes with tok1, the empty code
    // with tok2. The name and password are not sent again.
    EXPECT_EQ(postedForms(),
        (std::vector<std::string>{"username=alice&password=hunter2&persistent=false", "appToken=123456&authToken=tok1",
            "appToken=&authToken=tok2"}));
    EXPECT_EQ(game.runs().size(), 1u);
}

TEST_F(WorkerTest, CancelledCodeAsksForCredentialsWithoutAnError)
{
    answerLogins({{200, R"({"success": "partial", "responseToken": "tok1", "banner": "Code?"})"}});

    // At the code question std::monostate means cancel, and the worker goes back to waiting for
    // credentials.
    const auto sent = afterPatch(run({kAlice, std::monostate{}}));

    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_Authing), status(""), Message::of(LAUNCHER_REQUEST_TFA, "Code?"),
            status(kPrompt), bare(LAUNCHER_EXIT)}));
    // The one form is the password login; cancelling sends nothing to the server.
    EXPECT_EQ(postedForms().size(), 1u);
}

TEST_F(WorkerTest, TwoStepCodeRefusedClearsThePassword)
{
    answerLogins({{200, R"({"success": "partial", "responseToken": "tok1"})"},
        {200, R"({"success": "false", "banner": "Wrong code"})"}});

    const auto sent = afterPatch(run({kAlice, std::string("000000")}));

    // A refused code is handled like a refused password: banner, cleared password box, prompt.
    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_Authing), status(""), Message::of(LAUNCHER_REQUEST_TFA, ""),
            status(localizer::GUI_Authing), error("Wrong code"), bare(LAUNCHER_CLEAR_PASSWORD), status(kPrompt),
            bare(LAUNCHER_EXIT)}));
}

TEST_F(WorkerTest, TwoStepCodeMeetingADownServerAsksForCredentials)
{
    answerLogins({{200, R"({"success": "partial", "responseToken": "tok1"})"}, {503, ""}});

    const auto sent = afterPatch(run({kAlice, std::string("123456")}));

    // The server has judged nothing here, so the password box is not cleared, unlike after a
    // refused code.
    EXPECT_EQ(sent,
        (std::vector<Message>{status(localizer::GUI_Authing), status(""), Message::of(LAUNCHER_REQUEST_TFA, ""),
            status(localizer::GUI_Authing), error(kErr006), status(kPrompt), bare(LAUNCHER_EXIT)}));
}

// Needs neither worker nor server: it builds the client and reads its options without sending a
// request.
TEST(AccountServerClient, UsesTheWebSiteAndNoRedirects)
{
    Settings s;
    s.PatcherBaseDir = "./";
    s.WebBaseURL = "https://web.example";
    s.CaBundle = "/tmp/ca.pem";
    s.deriveValues();
    // Must come before makeAPIClient and httpOptions, which are expected to reflect these
    // settings.
    establishSettings(s);
    const auto client = launcher::makeAPIClient();
    const auto& o = client->options();
    EXPECT_EQ(o.baseUrl, "https://web.example");
    // The limit of 1,048,576 bytes is what makes the oversized answer in the table above
    // unreadable.
    EXPECT_EQ(o.maxBodyBytes, 1024u * 1024u);
    // The rest is every client's (user agent, trusted roots, time-outs, no redirects).
    const platform::HttpOptions shared = httpOptions();
    // Comparing with the shared options instead of fixed values lets those change without touching
    // this test.
    EXPECT_EQ(std::tie(o.userAgent, o.caBundle, o.followRedirects),
        std::tie(shared.userAgent, shared.caBundle, shared.followRedirects));
    EXPECT_TRUE(o.connectTimeout == shared.connectTimeout && o.readTimeout == shared.readTimeout
        && o.writeTimeout == shared.writeTimeout);
    // Pins the actual value: the comparison above would also hold if both sides had lost the path.
    EXPECT_EQ(o.caBundle, "/tmp/ca.pem");
    EXPECT_TRUE(client->isOpen());
}

} // namespace
} // namespace wlk::test

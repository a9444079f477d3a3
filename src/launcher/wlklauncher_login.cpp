// The worker's conversation with the account server: password, cookie and
// two-step logins, and the numbered errors the player sees when it fails.
#include "launcher/wlklauncher.h"

#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "savedlogins/savedlogins.h"

namespace wlk::launcher {

using namespace messagetypes;

namespace {

std::string numbered(const char* code, std::string_view text)
{
    return std::string(code) + ": " + std::string(text);
}

// A field the answer holds as text; any other JSON value counts as missing.
std::optional<std::string> textField(const nlohmann::json& answer, const char* name)
{
    auto it = answer.find(name);
    if (it == answer.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The answer's verdict: missing counts as "false"; a value that is not text
// stays distinct from every text so that it matches none of them.
std::optional<std::string> successField(const nlohmann::json& answer)
{
    auto it = answer.find("success");
    if (it == answer.end())
        return "false";
    return textField(answer, "success");
}

// Prefers the server's own banner; the localized text stands in when the banner is missing or is
// not text.
std::string refusalText(const nlohmann::json& answer)
{
    return textField(answer, "banner").value_or(std::string(localizer::ERR_InvalidLogin));
}

} // namespace

// Shared ending of a failed login. Dropping the credentials keeps the next GetCredentials from
// running again with the refused ones. The next state is requested here, so a caller must return
// at once and not read the credentials afterwards.
void WLKLauncher::failAttempt(const std::string& error)
{
    sendOutput(Message::of(LAUNCHER_ERROR, error));
    credentials.reset();
    request("GetCredentials");
}

// The password may really be a saved cookie, so the store decides the kind of login: a value equal
// to the cookie stored for this username goes out as a cookie, any other as a password. The state
// named in each submitLogin call is the one that reads the answer.
void WLKLauncher::enterSubmitCredentials(const std::string& username, const std::string& password, bool rememberMe)
{
    sendOutput(Message::of(LAUNCHER_STATUS, localizer::GUI_Authing));
    const std::optional<std::string> stored = savedlogins::get_cookie_for_login(username);
    if (stored && *stored == password) {
        log->info("Logging in as {} with the saved login", username);
        submitLogin("RememberMeLogin", {{"cookie", password}});
        return;
    }
    log->info("Logging in as {} with a password", username);
    submitLogin("LoginResponse",
        {{"username", username}, {"password", password}, {"persistent", rememberMe ? "true" : "false"}});
}

void WLKLauncher::submitLogin(const std::string& stateToRequest, const platform::FormFields& form)
{
    submitWebServerRequest(stateToRequest, "POST", settings().LoginPostLocation, form);
}

void WLKLauncher::submitWebServerRequest(const std::string& stateToRequest, const std::string& method,
    const std::string& url, const platform::FormFields& form)
{
    std::optional<platform::HttpResponse> response;
    // A std::exception leaves the response empty, which actOnWebServerAnswer treats like a 503.
    try {
        response = APIClient->postForm(url, form);
    } catch (const std::exception&) {
        logging::exception(*log, "Error " + method + "ing from " + url);
    }
    actOnWebServerAnswer(stateToRequest, std::move(response));
}

// Sorts answers before any body is read: no response or a 503 gives ERR006, any other status but
// 200 gives ERR002, and only a 200 reaches the requested state.
void WLKLauncher::actOnWebServerAnswer(
    const std::string& stateToRequest, std::optional<platform::HttpResponse> response)
{
    if (response && response->status != 200)
        log->warn("The account server answered {} {}", response->status, response->reason);
    if (!response || response->status == 503) {
        failAttempt(numbered("ERR006", localizer::ERR_AccServerDown));
        return;
    }
    if (response->status != 200) {
        // A 404 with the reason Not Found reads "404 - Not Found" in the message.
        const std::string code = std::to_string(response->status) + " - " + response->reason;
        failAttempt(numbered("ERR002", localizer::formatNamed(localizer::ERR_Non200Resp, {{"response", code}})));
        return;
    }
    request(stateToRequest, {std::move(*response)});
}

// An empty result means failAttempt has already run and requested the next state, so callers just
// return.
std::optional<nlohmann::json> WLKLauncher::parseWebServerResponse(const platform::HttpResponse& response)
{
    nlohmann::json answer;
    // With exceptions switched off, broken JSON yields a discarded value, which is not an object
    // and so fails the check below. A cut body is never parsed.
    if (!response.bodyCut)
        answer = nlohmann::json::parse(response.body, nullptr, false);
    // Only an object carries the fields; anything else is as unreadable as broken JSON.
    if (response.bodyCut || !answer.is_object()) {
        log->error("The account server's answer is not a JSON object ({} bytes{})", response.body.size(),
            response.bodyCut ? ", cut at the size limit" : "");
        failAttempt(numbered("ERR001", localizer::ERR_JSONParseError));
        return std::nullopt;
    }
    return answer;
}

void WLKLauncher::enterRememberMeLogin(const platform::HttpResponse& response)
{
    const auto answer = parseWebServerResponse(response);
    if (!answer)
        return;
    const std::optional<std::string> success = successField(*answer);
    const std::string server = textField(*answer, "gameserver").value_or("no-server");
    // A success value that is not text is an empty optional, which is unequal to "true". A missing
    // gameserver ends the attempt here, whereas enterLoginResponse goes on with a placeholder.
    if (success != "true" || server == "no-server") {
        // The saved login stays, and so does the cookie in the password box.
        failAttempt(refusalText(*answer));
        return;
    }
    // On this path the password is the cookie itself. Setting cookieGiven lets enterLaunchGame
    // save it again when remember is set.
    cookie = credentials->password;
    cookieGiven = true;
    gameserver = server;
    request("LaunchGame");
}

void WLKLauncher::enterLoginResponse(const platform::HttpResponse& response)
{
    const auto answer = parseWebServerResponse(response);
    if (!answer)
        return;
    // A missing success field reads as "false", so the last branch below runs only when the key
    // exists and its lookup finds it.
    const std::optional<std::string> success = successField(*answer);
    if (success == "true") {
        const std::optional<std::string> given = textField(*answer, "cookie");
        // The login goes on without a cookie; cookieGiven, not the placeholder text, tells
        // enterLaunchGame that there is nothing to save.
        cookie = given.value_or("NoCookieGiven");
        cookieGiven = given.has_value();
        gameserver = textField(*answer, "gameserver").value_or("NoServerGiven");
        request("LaunchGame");
    } else if (success == "false") {
        sendOutput(Message::of(LAUNCHER_ERROR, refusalText(*answer)));
        credentials.reset();
        sendOutput(Message::bare(LAUNCHER_CLEAR_PASSWORD));
        request("GetCredentials");
    } else if (success == "partial") {
        // The token may be empty here; enterGetTFACode checks that before it asks for a code. The
        // credentials stay, since enterLaunchGame still needs the username and the remember
        // choice.
        authToken = textField(*answer, "responseToken");
        authBanner = textField(*answer, "banner").value_or("");
        request("GetTFACode");
    } else {
        // Nothing we know how to act on: as unreadable as an answer that is not JSON.
        log->error(
            "The account server's answer has an unknown success value {}", answer->at("success").dump().substr(0, 80));
        failAttempt(numbered("ERR001", localizer::ERR_JSONParseError));
    }
}

void WLKLauncher::enterGetTFACode()
{
    if (!authToken) {
        sendOutput(Message::of(LAUNCHER_ERROR, numbered("ERR005", localizer::ERR_TFAWithoutToken)));
        request("Off");
        return;
    }
    sendOutput(Message::of(LAUNCHER_STATUS, ""));
    sendOutput(Message::of(LAUNCHER_REQUEST_TFA, authBanner));
    GuiAnswer answer = input.get();
    auto* code = std::get_if<std::string>(&answer);
    if (!code) {
        // Cancelled: the window has unlocked its controls itself.
        credentials.reset();
        request("GetCredentials");
        return;
    }
    appToken = std::move(*code);
    request("SubmitTFACode");
}

// Relies on enterGetTFACode having found authToken set, since it is dereferenced here. The answer
// goes to enterLoginResponse, so another "partial" replaces token and banner and asks for a code
// again.
void WLKLauncher::enterSubmitTFACode()
{
    sendOutput(Message::of(LAUNCHER_STATUS, localizer::GUI_Authing));
    submitLogin("LoginResponse", {{"appToken", appToken}, {"authToken", *authToken}});
}

} // namespace wlk::launcher

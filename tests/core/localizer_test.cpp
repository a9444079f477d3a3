#include "core/localizer.h"
#include "core/settings.h"
#include "version.h"

#include <gtest/gtest.h>

namespace wlk {
namespace {

// One row of the table. `key` plays no part in the comparison and only names the text when a row
// fails; `actual` and `expected` are compared by content, not by address.
struct TextCase {
    std::string_view key;
    std::string_view actual;
    std::string_view expected;
};

// Each text as the player must see it, letter for letter.
const TextCase kTexts[] = {
    {"ERR_JSONParseError", localizer::ERR_JSONParseError, "Error parsing JSON."},
    {"ERR_Non200Resp", localizer::ERR_Non200Resp, "Non-OK (%(response)s) response received when authenticating."},
    {"ERR_InvalidLogin", localizer::ERR_InvalidLogin,
        "Looks like you have an invalid username and/or password. Try again!"},
    {"ERR_TFAWithoutToken", localizer::ERR_TFAWithoutToken,
        "Cannot input Two-Step Login code while there is no token!"},
    {"ERR_AccServerDown", localizer::ERR_AccServerDown,
        "We're having a hard time contacting the Account Server. Try again soon!"},
    {"ERR_UnknownTraceback", localizer::ERR_UnknownTraceback, "Encountered a fatal error. Details saved to crash.txt"},
    {"LauncherUpdateHeader", localizer::LauncherUpdateHeader, "Launcher Update!"},
    {"LauncherUpdateAvailabile", localizer::LauncherUpdateAvailabile,
        "Hey, your Wendlewick Launcher needs an update!\n\nNew Version %s:\n%s\n\n"
        "Click 'OK' below and we'll send you off to get the new version!"},
    {"GUI_Authing", localizer::GUI_Authing, "Contacting the Wendle Council..."},
    {"GUI_TFA", localizer::GUI_TFA, "Two-Step Login"},
    {"GUI_TFAWhatsThis", localizer::GUI_TFAWhatsThis,
        "You've enabled Two-Step Login for your account! Enter your login code from the app registered to your account "
        "to get into Wendlewick. If you need help, contact Wendlewick Support."},
    {"GUI_Error", localizer::GUI_Error, "Yipes!"},
    {"GUI_VersionLabel", localizer::GUI_VersionLabel, "Wendlewick Launcher v%s"},
    {"GUI_WindowTitle", localizer::GUI_WindowTitle, "Wendlewick Launcher"},
    {"GUI_PlayGameFarewell", localizer::GUI_PlayGameFarewell, "Have Fun!"},
    {"GUI_CrashedTitle", localizer::GUI_CrashedTitle, "Gadzooks!"},
    {"GUI_CrashedQuestion", localizer::GUI_CrashedQuestion,
        "Looks like Wendlewick crashed (error code %d). Make sure to check your log file and report it for fixing! "
        "Would you like to try logging in again?"},
    {"GUI_PlayAgain", localizer::GUI_PlayAgain, "Hope you had fun in Wendlewick. Come back soon!"},
    {"GUI_LoginAgain", localizer::GUI_LoginAgain,
        "Please enter your new credentials for %s or choose another account."},
    {"GUI_FetchingMirrors", localizer::GUI_FetchingMirrors, "Looking up download mirrors..."},
    {"GUI_FetchingManifest", localizer::GUI_FetchingManifest, "Fetching patch manifest..."},
    {"GUI_CheckingForUpdates", localizer::GUI_CheckingForUpdates,
        "Checking for the latest updates to the Wendleverse..."},
    {"GUI_FORGET_SAVED_LOGIN", localizer::GUI_FORGET_SAVED_LOGIN,
        "Would you like to forget the saved credentials for %s?"},
    {"GUI_EnterCredentials", localizer::GUI_EnterCredentials, "Please enter your username and password."},
    {"GUI_PatchProgress", localizer::GUI_PatchProgress, "Updated %d / %d (%.1f MiB/s)"},
    {"GUI_NewsTitle", localizer::GUI_NewsTitle, "<h1>News</h1>"},
    {"GUI_NewsName", localizer::GUI_NewsName, "News"},
    {"GUI_MinimizeName", localizer::GUI_MinimizeName, "Minimize"},
    {"GUI_CloseName", localizer::GUI_CloseName, "Close"},
    {"GUI_PlayName", localizer::GUI_PlayName, "Play"},
    {"GUI_RememberMe", localizer::GUI_RememberMe, "Remember Me"},
    {"GUI_AccountName", localizer::GUI_AccountName, "Account"},
    {"GUI_PasswordName", localizer::GUI_PasswordName, "Password"},
    {"GUI_UserBoxToolTip", localizer::GUI_UserBoxToolTip,
        "Enter your Wendlewick account username here (or choose a saved account from the dropdown)"},
    {"GUI_PasswordBoxToolTip", localizer::GUI_PasswordBoxToolTip, "Enter your Wendlewick account password here"},
    {"GUI_SavedAccountsTitle", localizer::GUI_SavedAccountsTitle, "Saved Accounts"},
    {"GUI_StatusParagraph", localizer::GUI_StatusParagraph, "<p style='line-height: 25px;'>%s</p>"},
};

// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names every text that
// differs. Placeholders such as %s, %d and %(response)s are compared as plain characters here.
TEST(Localizer, EveryTextIsWordForWord)
{
    for (const auto& c : kTexts)
        EXPECT_EQ(c.actual, c.expected) << c.key;
}

TEST(Localizer, PlaceholdersAreFilled)
{
    EXPECT_EQ(localizer::format(localizer::GUI_LoginAgain, "alice"),
        "Please enter your new credentials for alice or choose another account.");
    EXPECT_EQ(
        localizer::format(localizer::GUI_VersionLabel, kVersion), std::string("Wendlewick Launcher v") + kVersion);
    EXPECT_EQ(localizer::format(localizer::GUI_CrashedQuestion, -1073741819),
        "Looks like Wendlewick crashed (error code -1073741819). Make sure to check your log file and report "
        "it for fixing! Would you like to try logging in again?");
    EXPECT_EQ(localizer::format(localizer::LauncherUpdateAvailabile, "1.6.0", "Faster patching"),
        "Hey, your Wendlewick Launcher needs an update!\n\nNew Version 1.6.0:\nFaster patching\n\n"
        "Click 'OK' below and we'll send you off to get the new version!");
    // An argument that itself holds a placeholder is shown as given.
    EXPECT_EQ(localizer::format(localizer::GUI_FORGET_SAVED_LOGIN, "100%s"),
        "Would you like to forget the saved credentials for 100%s?");
    // The progress line rounds the speed to one decimal.
    EXPECT_EQ(localizer::format(localizer::GUI_PatchProgress, std::size_t{12}, std::size_t{345}, 1.24),
        "Updated 12 / 345 (1.2 MiB/s)");
    EXPECT_EQ(localizer::format(localizer::GUI_PatchProgress, 0, 0, 0.0), "Updated 0 / 0 (0.0 MiB/s)");
    EXPECT_EQ(localizer::formatNamed(localizer::ERR_Non200Resp, {{"response", "404 - Not Found"}}),
        "Non-OK (404 - Not Found) response received when authenticating.");
}

// The function takes no arguments, so the address can reach it only through the established
// settings; establishSettings must come before the call. The expected sentence also shows that
// deriveValues leaves a StatusPageURL set beforehand as it is.
TEST(Localizer, UpdateCheckFailedNamesTheStatusPage)
{
    Settings s;
    s.PatcherBaseDir = "./";
    s.StatusPageURL = "https://status.example/status";
    s.deriveValues();
    establishSettings(s);
    EXPECT_EQ(localizer::GUI_UpdateCheckFailed(),
        "Uh oh! The update check failed. Check https://status.example/status for more information.");
}

} // namespace
} // namespace wlk

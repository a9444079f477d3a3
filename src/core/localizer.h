#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every text the launcher shows to the player. One language, English.
namespace wlk::localizer {

inline constexpr std::string_view ERR_JSONParseError = "Error parsing JSON.";
inline constexpr std::string_view ERR_Non200Resp = "Non-OK (%(response)s) response received when authenticating.";
inline constexpr std::string_view ERR_InvalidLogin
    = "Looks like you have an invalid username and/or password. Try again!";
inline constexpr std::string_view ERR_TFAWithoutToken = "Cannot input Two-Step Login code while there is no token!";
inline constexpr std::string_view ERR_AccServerDown
    = "We're having a hard time contacting the Account Server. Try again soon!";
inline constexpr std::string_view ERR_UnknownTraceback = "Encountered a fatal error. Details saved to crash.txt";
inline constexpr std::string_view LauncherUpdateHeader = "Launcher Update!";
inline constexpr std::string_view LauncherUpdateAvailabile
    = "Hey, your Wendlewick Launcher needs an update!\n"
      "\n"
      "New Version %s:\n"
      "%s\n"
      "\n"
      "Click 'OK' below and we'll send you off to get the new version!";
inline constexpr std::string_view GUI_Authing = "Contacting the Wendle Council...";
inline constexpr std::string_view GUI_TFA = "Two-Step Login";
inline constexpr std::string_view GUI_TFAWhatsThis
    = "You've enabled Two-Step Login for your account! Enter your login code from the app registered to your "
      "account to get into Wendlewick. If you need help, contact Wendlewick Support.";
inline constexpr std::string_view GUI_Error = "Yipes!";
inline constexpr std::string_view GUI_VersionLabel = "Wendlewick Launcher v%s";
inline constexpr std::string_view GUI_WindowTitle = "Wendlewick Launcher";
inline constexpr std::string_view GUI_PlayGameFarewell = "Have Fun!";
inline constexpr std::string_view GUI_CrashedTitle = "Gadzooks!";
inline constexpr std::string_view GUI_CrashedQuestion
    = "Looks like Wendlewick crashed (error code %d). Make sure to check your log file and report it for fixing! "
      "Would you like to try logging in again?";
inline constexpr std::string_view GUI_PlayAgain = "Hope you had fun in Wendlewick. Come back soon!";
inline constexpr std::string_view GUI_LoginAgain
    = "Please enter your new credentials for %s or choose another account.";
inline constexpr std::string_view GUI_FetchingMirrors = "Looking up download mirrors...";
inline constexpr std::string_view GUI_FetchingManifest = "Fetching patch manifest...";
inline constexpr std::string_view GUI_CheckingForUpdates = "Checking for the latest updates to the Wendleverse...";
inline constexpr std::string_view GUI_WaitingForInstallation
    = "Another Wendlewick Launcher is updating this installation. Waiting...";
inline constexpr std::string_view GUI_NewsLoading = "Loading the news...";
inline constexpr std::string_view GUI_NewsUnavailable = "The news could not be loaded.";
inline constexpr std::string_view GUI_FORGET_SAVED_LOGIN = "Would you like to forget the saved credentials for %s?";

// The worker's prompt while it waits for Go.
inline constexpr std::string_view GUI_EnterCredentials = "Please enter your username and password.";
// The patch run's progress line: files done, files in all, MiB per second.
inline constexpr std::string_view GUI_PatchProgress = "Updated %d / %d (%.1f MiB/s)";

// The window's own labels, tool tips and the names a screen reader reads.
inline constexpr std::string_view GUI_NewsTitle = "<h1>News</h1>";
inline constexpr std::string_view GUI_NewsName = "News";
inline constexpr std::string_view GUI_MinimizeName = "Minimize";
inline constexpr std::string_view GUI_CloseName = "Close";
inline constexpr std::string_view GUI_PlayName = "Play";
inline constexpr std::string_view GUI_RememberMe = "Remember Me";
inline constexpr std::string_view GUI_AccountName = "Account";
inline constexpr std::string_view GUI_PasswordName = "Password";
inline constexpr std::string_view GUI_UserBoxToolTip
    = "Enter your Wendlewick account username here (or choose a saved account from the dropdown)";
inline constexpr std::string_view GUI_PasswordBoxToolTip = "Enter your Wendlewick account password here";
inline constexpr std::string_view GUI_SavedAccountsTitle = "Saved Accounts";

// The status plate's paragraph at its own size; %s is the status text, markup
// and all, put in without escaping.
inline constexpr std::string_view GUI_StatusParagraph = "<p style='line-height: 25px;'>%s</p>";

// Built once from StatusPageURL when the settings are established.
const std::string& GUI_UpdateCheckFailed();
// Until this has run, the text is empty. A later call replaces it in place, so references already
// obtained show the new text; no lock is taken, so it must not run while another thread reads.
void setupTexts(std::string_view statusPageUrl);

// printf-style filling: format(GUI_LoginAgain, "alice").
template <typename... Args> std::string format(std::string_view text, const Args&... args)
{
    // Conversions meet their arguments only at run time: too few arguments throw
    // fmt::format_error. A literal percent sign in a text must be written as %%.
    return fmt::sprintf(text, args...);
}

// Fills %(name)s placeholders by name.
std::string formatNamed(std::string_view text, const std::vector<std::pair<std::string, std::string>>& named);

} // namespace wlk::localizer

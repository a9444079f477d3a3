/*
 * Keeps the one text built at run time in a function-local static, and fills named placeholders by
 * plain search and replace.
 */
#include "core/localizer.h"

namespace wlk::localizer {
namespace {
std::string& updateCheckFailed()
{
    static std::string text;
    return text;
}
} // namespace

const std::string& GUI_UpdateCheckFailed()
{
    return updateCheckFailed();
}

void setupTexts(std::string_view statusPageUrl)
{
    updateCheckFailed()
        = "Uh oh! The update check failed. Check " + std::string(statusPageUrl) + " for more information.";
}

std::string formatNamed(std::string_view text, const std::vector<std::pair<std::string, std::string>>& named)
{
    std::string out(text);
    // Pairs apply in order, so a value containing a later pair's placeholder has that filled too.
    // Searching resumes behind each inserted value, or one containing its own placeholder would
    // loop forever.
    for (const auto& [name, value] : named) {
        const std::string placeholder = "%(" + name + ")s";
        for (auto pos = out.find(placeholder); pos != std::string::npos;
             pos = out.find(placeholder, pos + value.size()))
            out.replace(pos, placeholder.size(), value);
    }
    return out;
}

} // namespace wlk::localizer

#include "platform/displayscale.h"

#include <charconv>
#include <cstdlib>

namespace wlk::platform {

bool desktopSetsDisplayScale()
{
    if (std::getenv("QT_FONT_DPI"))
        return true;
    const std::string_view qpa = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    if (qpa.substr(0, 9) == "offscreen" || qpa.substr(0, 7) == "minimal")
        return false;
    return systemStatesDisplayScale();
}

std::optional<double> xftDpiIn(std::string_view resources)
{
    // Exactly as the toolkit's X11 plugin reads it (and xrdb writes it): a
    // tab after the colon. A value it does not read leaves it unscaled.
    constexpr std::string_view key = "Xft.dpi:\t";
    for (std::size_t start = 0; start < resources.size();) {
        std::size_t end = resources.find('\n', start);
        if (end == std::string_view::npos)
            end = resources.size();
        std::string_view line = resources.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, key.size()) != key)
            continue;
        line.remove_prefix(key.size());
        double dpi = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec == std::errc() && dpi > 0)
            return dpi;
    }
    return std::nullopt;
}

} // namespace wlk::platform

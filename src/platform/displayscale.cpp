#include "platform/displayscale.h"

#include <charconv>
#include <cstdlib>

namespace wlk::platform {

std::optional<double> xftDpiIn(std::string_view resources)
{
    constexpr std::string_view key = "Xft.dpi:";
    for (std::size_t start = 0; start < resources.size();) {
        std::size_t end = resources.find('\n', start);
        if (end == std::string_view::npos)
            end = resources.size();
        std::string_view line = resources.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, key.size()) != key)
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        double dpi = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec == std::errc() && dpi > 0)
            return dpi;
    }
    return std::nullopt;
}

} // namespace wlk::platform

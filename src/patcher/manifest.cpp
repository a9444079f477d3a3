#include "patcher/manifest.h"

#include <cctype>

namespace wlk::patcher {

bool staysInsideInstallation(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    // "C:" drive prefixes; also keeps "C:foo" (drive-relative on Windows) out.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return depth > 0;
}

bool entryApplies(const Manifest& entry, const std::string& platform)
{
    for (const auto& tag : entry.at("only"))
        if (tag.is_string() && tag.get_ref<const std::string&>() == platform)
            return true;
    return false;
}

} // namespace wlk::patcher

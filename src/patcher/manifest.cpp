#include "patcher/manifest.h"

#include "patcher/errors.h"

#include <fmt/format.h>

#include <algorithm>

namespace wlk::patcher {
namespace {

bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::optional<std::string> optionalText(const Manifest& value)
{
    if (value.is_null())
        return std::nullopt;
    return value.get<std::string>();
}

} // namespace

std::optional<std::vector<std::string>> installationLevels(std::string_view name, platform::PathStyle style)
{
    const bool windows = style == platform::PathStyle::Windows;
    const std::string_view separators = windows ? "/\\" : "/";
    if (name.empty() || separators.find(name.front()) != std::string_view::npos)
        return std::nullopt; // absolute, root-relative or a share
    if (std::any_of(name.begin(), name.end(), isControl))
        return std::nullopt;
    if (windows && name.find(':') != std::string_view::npos)
        return std::nullopt; // "C:x", "C:/x", or a stream of another file

    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (levels.empty())
                return std::nullopt;
            levels.pop_back();
            continue;
        }
        // Windows strips trailing dots and spaces, so "..." or ".. " would not
        // name what they seem to.
        if (windows && (part.back() == '.' || part.back() == ' '))
            return std::nullopt;
        levels.emplace_back(part);
    }
    if (levels.empty())
        return std::nullopt;
    return levels;
}

std::string printableName(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        if (isControl(c))
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

bool entryApplies(const Manifest& entry, const std::string& platform)
{
    for (const auto& tag : entry.at("only"))
        if (tag.is_string() && tag.get_ref<const std::string&>() == platform)
            return true;
    return false;
}

void forEachApplyingEntry(const Manifest& manifest, const std::string& platform,
    const std::function<void(ManifestEntry)>& take, const std::function<void(const std::string& name)>& outside)
{
    if (!manifest.is_object())
        throw PatcherError("The patch manifest is not a JSON object");
    for (const auto& [name, entry] : manifest.items()) {
        if (!entryApplies(entry, platform))
            continue;
        // A manifest must never make us write outside the installation.
        if (!staysInsideInstallation(name)) {
            outside(name);
            continue;
        }
        take({name, optionalText(entry.at("hash")), optionalText(entry.at("dl")), entry.at("compHash"),
            entry.at("patches")});
    }
}

} // namespace wlk::patcher

// The patch manifest from its body to the managed files' paths and URLs. The
// walk over the manifest must hand on exactly the members whose "only" names
// this platform, in document order, or fail where a needed member is
// missing; a member it lets through must stay inside the installation by a
// rule written here apart from the one in use (under POSIX and under Windows
// rules), must not be the launcher's own state or, under Windows rules, a
// device, and must be opened at exactly the path its name means; under
// Windows rules no two members taken name one file, nor a file where another
// needs a folder; its download and its
// patches' downloads resolve on the mirror's own host.
#include "patcher/errors.h"
#include "patcher/manifest.h"
#include "patcher/urls.h"
#include "urlcheck.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using wlk::patcher::Manifest;
using wlk::platform::PathStyle;
namespace fs = std::filesystem;

const std::string kPlatform = "linux";
const std::string kMirror = "https://mirror.example/patches/";

// Inside the installation when relative, free of NUL, and no ".." climbs
// above the top; a drive or share prefix or any ":" counts as outside under
// Windows rules.
bool inside(std::string_view name, PathStyle style)
{
    const std::string_view separators = style == PathStyle::Windows ? "/\\" : "/";
    if (name.empty() || name.find('\0') != std::string_view::npos || separators.find(name[0]) != std::string_view::npos)
        return false;
    if (style == PathStyle::Windows && name.find(':') != std::string_view::npos)
        return false;
    long depth = 0;
    std::size_t from = 0;
    while (from <= name.size()) {
        const std::size_t to = std::min(name.find_first_of(separators, from), name.size());
        const std::string_view level = name.substr(from, to - from);
        if (level == "..")
            --depth;
        else if (!level.empty() && level != ".")
            ++depth;
        if (depth < 0)
            return false;
        from = to + 1;
    }
    return depth > 0;
}

bool hasControl(std::string_view name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Lower case, with the letters that a case-blind file system takes for
// ASCII ones (dotless i, long s, Kelvin sign) written as those.
std::string lowered(std::string text)
{
    for (const auto& [from, to] : {std::pair{"\xc4\xb1", "i"}, {"\xc5\xbf", "s"}, {"\xe2\x84\xaa", "k"}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, std::string_view(from).size(), to);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool launcherOwn(const std::string& level)
{
    static const std::set<std::string> own = {".users", ".temp", "logs_launcher", ".wlk.lock"};
    return own.count(lowered(level)) > 0;
}

// The first level of a name under POSIX rules is one of the launcher's own.
bool launcherState(const std::string& name)
{
    const fs::path normal = (fs::path("/installation") / name).lexically_normal();
    auto level = normal.begin();
    if (level == normal.end() || ++level == normal.end() || ++level == normal.end())
        return false;
    return launcherOwn(level->string());
}

bool windowsDevice(const std::string& level)
{
    static const std::regex device(
        "(con|prn|aux|nul|conin\\$|conout\\$|(com|lpt)([0-9]|\xc2\xb9|\xc2\xb2|\xc2\xb3)) *(\\..*)?");
    return std::regex_match(lowered(level), device);
}

void checkContainment(const std::string& name)
{
    for (const PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
        const bool accepted = wlk::patcher::staysInsideInstallation(name, style);
        if (accepted && !inside(name, style))
            std::abort(); // a way out of the installation
        if (!accepted && inside(name, style) && style == PathStyle::Posix && !hasControl(name) && !launcherState(name))
            std::abort(); // a plain name refused
    }
    if (const auto windows = wlk::patcher::installationLevels(name, PathStyle::Windows)) {
        if (launcherOwn(windows->front()))
            std::abort(); // the launcher's own state
        for (const std::string& level : *windows)
            if (windowsDevice(level))
                std::abort();
    }
    // The path opened is the one the name means.
    const auto levels = wlk::patcher::installationLevels(name, PathStyle::Posix);
    if (!levels)
        return;
    fs::path opened = "/installation";
    for (const std::string& level : *levels) {
        if (level.empty() || level == "." || level == ".." || level.find('/') != std::string::npos)
            std::abort();
        opened /= level;
    }
    fs::path meant = (fs::path("/installation") / name).lexically_normal();
    if (!meant.has_filename()) // "a/b/" or "a/b/..": the directory named
        meant = meant.parent_path();
    if (opened != meant)
        std::abort();
}

// Under Windows rules no two members taken name the same file, and none is
// a file where another needs a folder.
void checkOneFileEach(const Manifest& manifest)
{
    std::set<fs::path> files, folders;
    try {
        wlk::patcher::forEachApplyingEntry(
            manifest, kPlatform,
            [&](const wlk::patcher::ManifestEntry& entry) {
                std::string path = entry.name;
                std::replace(path.begin(), path.end(), '\\', '/');
                fs::path file = (fs::path("/installation") / lowered(path)).lexically_normal();
                if (!file.has_filename()) // "a/": the file a
                    file = file.parent_path();
                if (!files.insert(file).second || folders.count(file))
                    std::abort();
                for (fs::path up = file.parent_path(); up != "/installation" && up.has_relative_path();
                     up = up.parent_path()) {
                    if (files.count(up))
                        std::abort();
                    folders.insert(up);
                }
            },
            [](const std::string&, const std::string&) {}, PathStyle::Windows);
    } catch (const nlohmann::json::exception&) {
        // A member that only Windows rules let through may lack what it needs.
    }
}

void checkUrl(const std::string& name)
{
    std::string url;
    try {
        url = wlk::patcher::resolveUrl(kMirror, name);
    } catch (const wlk::patcher::PatcherError&) {
        return;
    }
    if (urlcheck::isRelativeReference(name) && urlcheck::origin(url) != urlcheck::origin(kMirror))
        std::abort();
}

// The members the walk must hand on, in order; `complete` is false when the
// walk must fail, or the rest is left open (an "only" that is not an array).
struct Expected {
    std::vector<std::string> names;
    bool complete = true;
};

Expected expected(const Manifest& manifest)
{
    Expected e;
    if (!manifest.is_object())
        return {{}, false};
    for (const auto& [name, entry] : manifest.items()) {
        if (!entry.is_object() || !entry.contains("only") || !entry["only"].is_array())
            return {e.names, false};
        bool applies = false;
        for (const auto& tag : entry["only"])
            applies = applies || (tag.is_string() && tag.get<std::string>() == kPlatform);
        if (applies)
            e.names.push_back(name);
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Manifest manifest;
    try {
        manifest = Manifest::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
        // The fetch fails with it: a syntax error, or a number too large for a double.
        return 0;
    }

    std::vector<std::string> handed;
    std::vector<wlk::patcher::ManifestEntry> taken;
    bool failed = false;
    try {
        wlk::patcher::forEachApplyingEntry(
            manifest, kPlatform,
            [&](wlk::patcher::ManifestEntry entry) {
                handed.push_back(entry.name);
                taken.push_back(std::move(entry));
            },
            [&](const std::string& name, const std::string&) { handed.push_back(name); });
    } catch (const nlohmann::json::exception&) {
        failed = true;
    } catch (const wlk::patcher::PatcherError&) {
        failed = true;
    }

    const Expected e = expected(manifest);
    if (handed.size() > e.names.size() && e.complete)
        std::abort();
    for (std::size_t i = 0; i < handed.size() && i < e.names.size(); ++i)
        if (handed[i] != e.names[i])
            std::abort();
    if (!failed && e.complete && handed.size() != e.names.size())
        std::abort();

    for (const std::string& name : handed)
        checkContainment(name);
    if (!failed)
        checkOneFileEach(manifest);
    for (const auto& entry : taken) {
        if (!wlk::patcher::staysInsideInstallation(entry.name))
            std::abort();
        checkUrl(entry.dl.value_or(entry.name));
        if (!entry.patches.is_object())
            continue;
        for (const auto& [from, descriptor] : entry.patches.items())
            if (descriptor.is_object() && descriptor.contains("filename") && descriptor["filename"].is_string())
                checkUrl(descriptor["filename"].get<std::string>());
    }
    return 0;
}

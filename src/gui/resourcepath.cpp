/*
 * Turns a resource name into a path by trying places in a fixed order. Only the resource's parent
 * folder is ever tested, not the file, so a missing file shows up when the caller loads it. The
 * packaged and configured folders are used without any test.
 */
#include "gui/resourcepath.h"

#include "core/settings.h"
#include "platform/system.h"

#include <filesystem>

namespace wlk::gui {
namespace fs = std::filesystem;

namespace {

// For "resources/a.png" this tests base/resources; a bare file name tests base itself. The
// error_code overload turns a failed lookup into false instead of an exception.
bool holdsFolderOf(const fs::path& base, const fs::path& relative)
{
    std::error_code ec;
    return fs::is_directory(base / relative.parent_path(), ec);
}

} // namespace

std::string resource_path(const std::string& filename)
{
    if (settings().Packaged)
        return platform::pathToUtf8(platform::executableDir() / platform::pathFromUtf8(filename));
    const fs::path& base = settings().ResourcesBaseDir;
    if (!base.empty())
        return platform::pathToUtf8(base / platform::pathFromUtf8(filename));

    const fs::path relative = platform::pathFromUtf8(filename);
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (relative.is_absolute() || ec || holdsFolderOf(cwd, relative))
        return filename;
    for (const fs::path& fallback : {platform::executableDir(), fs::path(WLK_SOURCE_DIR)}) {
        if (!fallback.empty() && holdsFolderOf(fallback, relative))
            return platform::pathToUtf8(fallback / relative);
    }
    return filename;
}

QString resourceFile(const std::string& filename)
{
    return QString::fromStdString(resource_path(filename));
}

} // namespace wlk::gui

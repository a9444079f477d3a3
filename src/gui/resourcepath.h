#pragma once

#include <QString>

#include <string>

namespace wlk::gui {

// Where a resource such as "resources/Background.png" lives: under the
// packaged program's folder, under RESOURCES_BASE when that is set, else
// relative to the working directory. A build that is not packaged, started
// from a folder without "resources", falls back to the executable's folder
// and then to the source tree it was built from.
std::string resource_path(const std::string& filename);

// resource_path as a QString, for the toolkit's image loaders.
QString resourceFile(const std::string& filename);

} // namespace wlk::gui

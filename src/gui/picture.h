#pragma once

#include <QPixmap>
#include <QSize>

#include <string>

namespace wlk::gui {

// A picture of the window for a display of the given device pixel ratio. The
// artwork is rendered at 1x ("resources/Background.png") and, beside it, at
// 1.5x and 2x ("Background@1.5x.png", "Background@2x.png"): a scaled display
// gets the rendering made for it, or the next finer one brought to its exact
// ratio, so that the picture stays sharp. At 1x only the 1x file is read.
QPixmap loadPicture(const std::string& filename, qreal devicePixelRatio);

// The size a picture takes in the window's (device-independent) pixels.
QSize logicalSize(const QPixmap& picture);

} // namespace wlk::gui

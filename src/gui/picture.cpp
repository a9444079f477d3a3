#include "gui/picture.h"

#include "gui/resourcepath.h"

#include <QSizeF>
#include <QString>

#include <vector>

namespace wlk::gui {
namespace {

struct Rendering {
    qreal scale;
    const char* suffix;
};
constexpr Rendering kRenderings[] = {{1.5, "@1.5x"}, {2.0, "@2x"}};

// "resources/GoButton/normal.png" at "@2x": "resources/GoButton/normal@2x.png".
std::string renderingName(const std::string& filename, const char* suffix)
{
    const auto slash = filename.find_last_of('/');
    const auto dot = filename.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return filename + suffix;
    return filename.substr(0, dot) + suffix + filename.substr(dot);
}

// The renderings to try: the coarsest that is at least as fine as the
// display first, then the finer ones, then the coarser ones, finest first.
std::vector<Rendering> candidatesFor(qreal ratio)
{
    std::vector<Rendering> fine;
    std::vector<Rendering> coarse;
    for (const Rendering& r : kRenderings) {
        if (r.scale >= ratio - 0.01)
            fine.push_back(r);
        else
            coarse.insert(coarse.begin(), r);
    }
    fine.insert(fine.end(), coarse.begin(), coarse.end());
    return fine;
}

QPixmap atRatio(QPixmap picture, qreal ratio)
{
    if (picture.isNull() || qAbs(picture.devicePixelRatio() - ratio) < 0.01)
        return picture;
    const QSizeF logical = QSizeF(picture.size()) / picture.devicePixelRatio();
    QPixmap scaled = picture.scaled((logical * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace

QPixmap loadPicture(const std::string& filename, qreal devicePixelRatio)
{
    if (devicePixelRatio <= 1.0)
        return QPixmap(resourceFile(filename));
    for (const Rendering& r : candidatesFor(devicePixelRatio)) {
        QPixmap picture(resourceFile(renderingName(filename, r.suffix)));
        if (picture.isNull())
            continue;
        picture.setDevicePixelRatio(r.scale);
        return atRatio(picture, devicePixelRatio);
    }
    return atRatio(QPixmap(resourceFile(filename)), devicePixelRatio);
}

QSize logicalSize(const QPixmap& picture)
{
    return (QSizeF(picture.size()) / picture.devicePixelRatio()).toSize();
}

} // namespace wlk::gui

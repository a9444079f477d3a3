#pragma once

#include "core/localizer.h"

#include <QString>

#include <string_view>

namespace wlk::gui {

// A text of the localizer, or any UTF-8 text, as the widgets take it.
inline QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace wlk::gui

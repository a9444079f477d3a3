#pragma once

#include <QFont>

// Style sheets of the launcher window and its controls.
namespace wlk::gui {

inline constexpr const char* LAUNCHER_CSS = "QProgressBar { color: white; }\n"
                                            "QMainWindow { background: transparent; font-family: Arial; }";
inline constexpr const char* LABEL_CSS = "QLabel { color:white; font-size: 13px; }";
inline constexpr const char* CHECKBOX_CSS = "QCheckBox { color:white; font-size: 13px; }";
inline constexpr const char* COMBOBOX_CSS = "QComboBox { border: none; background-color: #181818; color: white; }";
inline constexpr const char* LINEEDIT_CSS
    = "QLineEdit { font-size: 13px; border: none; background-color: #181818; color: white; }";
inline constexpr const char* NEWSVIEW_CSS = "QTextBrowser { background: transparent; border: 0; }\n"
                                            "QTextEdit { background: transparent; border: 0; }";
inline constexpr const char* DROPDOWN_CSS = "QListView::item{height: 40px}";
inline constexpr const char* IMAGEBUTTON_CSS = "background:transparent;";

// The one font of the window and its controls: the family of LAUNCHER_CSS,
// sized in pixels as the controls' sheets are, so that every text scales
// with the display alike.
inline constexpr const char* WINDOW_FONT_FAMILY = "Arial";
inline constexpr int WINDOW_FONT_PIXELS = 13;

inline QFont windowFont()
{
    QFont font(QString::fromLatin1(WINDOW_FONT_FAMILY));
    font.setPixelSize(WINDOW_FONT_PIXELS);
    return font;
}

} // namespace wlk::gui

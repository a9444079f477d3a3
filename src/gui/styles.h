#pragma once

#include <QFont>

// Style sheets of the launcher window and its controls.
namespace wlk::gui {

inline constexpr const char* LAUNCHER_CSS = "QProgressBar { color: white; }\n"
                                            "QMainWindow { background: transparent; font-family: Arial; }";
inline constexpr const char* LABEL_CSS = "QLabel { color:white; font-size: 13px; }";
inline constexpr const char* CHECKBOX_CSS = "QCheckBox { color:white; font-size: 13px; }";
// The boxes show focus in a gold frame and look locked while patching.
inline constexpr const char* COMBOBOX_CSS
    = "QComboBox { border: 1px solid #181818; background-color: #181818; color: white; }\n"
      "QComboBox:focus { border: 1px solid #f0c770; }\n"
      "QComboBox:disabled { background-color: #262626; color: #8c8c8c; border: 1px solid #262626; }";
inline constexpr const char* LINEEDIT_CSS
    = "QLineEdit { font-size: 13px; border: 1px solid #181818; background-color: #181818; color: white; }\n"
      "QLineEdit:focus { border: 1px solid #f0c770; }\n"
      "QLineEdit:disabled { background-color: #262626; color: #8c8c8c; border: 1px solid #262626; }";
// The percentage stays white: over the dark groove and over the amber fill alike.
inline constexpr const char* PROGRESS_CSS
    = "QProgressBar { border: 1px solid #c9a85a; border-radius: 3px; background-color: #101228; color: white;"
      " text-align: center; }\n"
      "QProgressBar::chunk { background-color: #7a5618; border-radius: 2px; }";
// The dialogs: the window's dark plates, gold frames and light text.
inline constexpr const char* DIALOG_CSS
    = "QDialog { background-color: #14162b; }\n"
      "QLabel { color: #f2ecdc; }\n"
      "QPushButton { color: #f2ecdc; background-color: #23253d; border: 1px solid #8a7440; border-radius: 4px;"
      " padding: 4px 16px; min-width: 56px; }\n"
      "QPushButton:hover { background-color: #2f3150; }\n"
      "QPushButton:pressed { background-color: #101228; }\n"
      "QPushButton:default { border: 1px solid #f0c770; }\n"
      "QPushButton:focus { border: 2px solid #f0c770; }\n"
      "QLineEdit { background-color: #181818; color: white; border: 1px solid #8a7440; padding: 3px; }\n"
      "QLineEdit:focus { border: 1px solid #f0c770; }";
inline constexpr const char* NEWSVIEW_CSS
    = "QTextBrowser { background: transparent; border: 1px solid transparent; }\n"
      "QTextEdit { background: transparent; border: 1px solid transparent; }\n"
      "QTextBrowser:focus { border: 1px solid rgba(240, 199, 112, 140); border-radius: 4px; }";
// The news pane's scroll bar: a gold handle in a faint groove.
inline constexpr const char* NEWS_SCROLLBAR_CSS
    = "QScrollBar:vertical { background: rgba(255, 255, 255, 24); width: 8px; margin: 0; border-radius: 4px; }\n"
      "QScrollBar::handle:vertical { background: rgba(240, 199, 112, 170); border-radius: 4px; min-height: 24px; }\n"
      "QScrollBar::handle:vertical:hover { background: #f0c770; }\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }";
inline constexpr const char* DROPDOWN_CSS = "QListView::item{height: 40px}";
// With no selector, this applies to the widget it is set on and to that widget's children.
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

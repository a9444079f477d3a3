#pragma once

// Style sheets of the launcher window and its controls.
namespace wlk::gui {

inline constexpr const char* LAUNCHER_CSS = "QProgressBar { color: white; }\n"
                                            "QMainWindow { background: transparent; font-family: Arial; }";
inline constexpr const char* LABEL_CSS = "QLabel { color:white; font-size: 13px; }";
inline constexpr const char* CHECKBOX_CSS = "QCheckBox { color:white; font-size: 13px; }";
inline constexpr const char* COMBOBOX_CSS = "QComboBox { border: none; background-color: #181818; color: white; }";
inline constexpr const char* LINEEDIT_CSS
    = "QLineEdit { font-size: 13px; border: none; background-color: #181818; color: white; }";
inline constexpr const char* NEWSVIEW_CSS
    = "QTextBrowser { background: transparent; border: 0; }\n"
      "QTextEdit { background: transparent; border: 0; }\n"
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }\n"
      "QScrollBar::handle:vertical { background: rgba(240, 199, 112, 150); border-radius: 4px; min-height: 24px; }\n"
      "QScrollBar::handle:vertical:hover { background: #f0c770; }\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
      " { background: rgba(255, 255, 255, 24); border-radius: 4px; }\n"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }";
inline constexpr const char* DROPDOWN_CSS = "QListView::item{height: 40px}";
inline constexpr const char* IMAGEBUTTON_CSS = "background:transparent;";

} // namespace wlk::gui

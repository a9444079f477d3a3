#pragma once

#include <QMessageBox>

namespace wlk::gui {

// Gives a dialog the window's look (DIALOG_CSS). A message box takes its
// buttons here, after the sheet: buttons it already holds keep the look
// they were polished with.
void styleDialog(QDialog& dialog);
void styleDialog(QMessageBox& box, QMessageBox::StandardButtons buttons);

} // namespace wlk::gui

/*
 * Sets the shared style sheet on dialogs and gives message boxes their standard buttons.
 */
#include "gui/dialogstyle.h"

#include "gui/styles.h"

namespace wlk::gui {

void styleDialog(QDialog& dialog)
{
    dialog.setStyleSheet(DIALOG_CSS);
}

void styleDialog(QMessageBox& box, QMessageBox::StandardButtons buttons)
{
    box.setStyleSheet(DIALOG_CSS);
    box.setStandardButtons(buttons);
}

} // namespace wlk::gui

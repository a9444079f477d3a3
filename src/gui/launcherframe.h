#pragma once

#include "core/messagetypes.h"

#include <QMainWindow>
#include <QString>

namespace wlk::gui {

class LauncherPanel;

// The launcher's one window: frameless, 900 x 680, see-through where the
// background picture is. Closing it ends the program.
class LauncherFrame : public QMainWindow {
    Q_OBJECT
public:
    // Builds and shows the window. `input` carries the worker's messages to
    // the window, `output` the window's answers to the worker.
    LauncherFrame(const QString& title, LauncherToGuiQueue& input, GuiToLauncherQueue& output);

    LauncherPanel* panel;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace wlk::gui

#pragma once

#include "core/messagetypes.h"

#include <QLabel>
#include <QPoint>
#include <QString>

#include <exception>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QTimer;

namespace wlk::gui {

class GoButton;
class LauncherFrame;
class MButton;
class NewsView;
class XButton;

// The launcher window's whole surface: the background picture with every
// control at a fixed position. It shows what the worker reports through the
// inbound queue, one message per tick, and puts the player's answers on the
// outbound queue.
class LauncherPanel : public QLabel {
    Q_OBJECT
public:
    static constexpr int LAUNCHER_DATA_CHECK_INTERVAL = 100; // milliseconds

    explicit LauncherPanel(LauncherFrame* parent);
    ~LauncherPanel() override;

    void OnEnterPressed();

    // Takes at most one message from `input`; does nothing while the
    // handling of an earlier message (one of its dialogs) is still running.
    void PollInput();
    void HandleInput(const Message& data);
    void SetLoginControlsEditable(bool areEditable);
    // Shows `text` as rich text, unescaped: the worker's markup takes effect.
    void SetStatusLabel(const QString& text);
    // The GUI thread's handler of failures that escape an event handler.
    void handleException(std::exception_ptr error);

    // The saved-account controls; the store behind them fills the user box.
    void loadSavedUsernames();
    void lookupUser(int index);
    void rememberMeStateChanged(int state);

    LauncherFrame* frame;
    XButton* xButton = nullptr;
    QLabel* newsTitle = nullptr;
    NewsView* news = nullptr;
    QLabel* label = nullptr;
    QProgressBar* progress = nullptr;
    MButton* mButton = nullptr;
    QCheckBox* rememberMe = nullptr;
    QComboBox* ubox = nullptr;
    bool uboxInitialized = false;
    QLineEdit* pbox = nullptr;
    GoButton* goButton = nullptr;
    bool dragging = false;
    QPoint lastMousePos;
    QLabel* versionLabel = nullptr;
    GuiToLauncherQueue* output = nullptr;
    LauncherToGuiQueue* input = nullptr;
    QTimer* pollTimer = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildStatusArea();
    void buildLoginControls();
    void routeReleaseToPanel(QLabel* child);

    void showError(const Message& data);
    void showVersionUpdate(const Message& data);
    void askTwoStepCode(const Message& data);
    void showProgress(const Message& data);
    void askRetry(const Message& data);
    void saveUser(const Message& data);

    bool handlingMessage_ = false;
};

} // namespace wlk::gui

#pragma once

#include "core/messagetypes.h"
#include "core/messageviews.h"

#include <QLabel>
#include <QPoint>
#include <QString>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QStyle;
class QTimer;

namespace wlk::gui {

class GoButton;
class LauncherFrame;
class MButton;
class NewsView;
class StoreCalls;
class XButton;

// The launcher window's whole surface: the background picture with every
// control at a fixed position. It shows what the worker reports through the
// inbound queue, one message per tick, and puts the player's answers on the
// outbound queue. One file per job: launcherpanel.cpp builds it, and
// launcherpanel_drag.cpp, _messages.cpp, _accounts.cpp and _crash.cpp hold
// the rest.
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
    void HandleInput(const Message& message);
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
    void fillUserBoxAtStart();
    void setUpKeyboard();
    // Puts the keyboard back in the password box after a dialog, or on Go
    // while the boxes are locked.
    void restoreFocus();
    void routeReleaseToPanel(QLabel* child);
    void fitStatusLabel();

    void showError(const messageviews::Error& error);
    void showVersionUpdate(const messageviews::VersionUpdate& update);
    void askTwoStepCode(const messageviews::RequestTfa& request);
    void showProgress(const messageviews::Progress& update);
    void askRetry(const messageviews::PlayRetry& retry);
    void saveUser(const messageviews::SaveUser& user);

    // The saved-login store's calls run off the GUI thread (see StoreCalls).
    // While the window is built, the probe and the first lookup share
    // kStartupPatience; later calls wait kCallPatience, or not at all while
    // the store has kept us waiting and not answered since.
    static constexpr std::chrono::milliseconds kStartupPatience{2000};
    static constexpr std::chrono::milliseconds kCallPatience{1000};
    template <typename T> void callStore(std::function<T()> call, std::function<void(T, bool late)> then);
    std::chrono::milliseconds patience() const;
    void showCookie(
        const QString& shown, const std::string& name, const std::optional<std::string>& cookie, bool saveSelection);

    QStyle* style_ = nullptr; // the "Remember Me" box's; see LauncherStyle
    QString statusText_; // as the worker sent it, before it was fitted to the plate
    QPoint pressPos_; // where the last left press was, to tell a click from a drag
    bool handlingMessage_ = false;
    // The fatal error of our own handler, and how many messages that were
    // waiting before it are still to be handled first.
    std::optional<Message> ownFatalError_;
    std::size_t messagesBeforeFatalError_ = 0;
    std::unique_ptr<StoreCalls> storeCalls_;
    std::optional<std::chrono::steady_clock::time_point> startupDeadline_;
    bool storeSlow_ = false;
    unsigned lookups_ = 0; // counts the lookups, so that only the newest one's late answer counts
    bool passwordTyped_ = false; // the player typed a password since the last lookup began
};

} // namespace wlk::gui

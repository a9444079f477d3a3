#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

namespace wlk::gui {

class LauncherPanel;

// A button drawn from three pictures (normal, hover, pressed) in
// "resources/<name>/". It clicks on the release of any mouse button that it
// took the press of, wherever the pointer then is. `enabled` is the button's
// own switch, separate from the widget's enabled state: while it is false the
// button takes no press and never clicks, and is drawn faded. A button that
// takes focus shows it in a gold frame and is pressed by Space or Return.
class ImageButton : public QLabel {
    Q_OBJECT
public:
    ImageButton(LauncherPanel* panel, const QString& name);

    void SetHoverBitmap(const QPixmap& bitmap);
    void SetDepressedBitmap(const QPixmap& bitmap);

    // The button's action.
    virtual void Clicked();
    // The action, unless the button is switched off: what the keyboard and
    // a screen reader's default action do.
    void press();

    // The panel that holds the button, typed: it hides QObject::parent(),
    // which gives the same object as a QObject.
    LauncherPanel* parent;
    QPixmap normal;
    QPixmap hover;
    QPixmap depressed;
    bool isHovering = false;
    bool isDepressed = false;
    bool enabled = true;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPicture(const QPixmap& picture, bool repaintNow);
};

// Closes the launcher window, which ends the program.
class XButton : public ImageButton {
    Q_OBJECT
public:
    explicit XButton(LauncherPanel* panel);
    void Clicked() override;
};

// Minimises the launcher window.
class MButton : public ImageButton {
    Q_OBJECT
public:
    explicit MButton(LauncherPanel* panel);
    void Clicked() override;
};

// Sends the credentials to the worker and locks the login controls.
class GoButton : public ImageButton {
    Q_OBJECT
public:
    explicit GoButton(LauncherPanel* panel);
    void Clicked() override;
};

} // namespace wlk::gui

#pragma once

#include <QAccessibleWidget>

namespace wlk::gui {

class ImageButton;

// What a screen reader sees of an image button: a button with the name
// given to it, whose default action presses it as a click would.
class AccessibleImageButton : public QAccessibleWidget {
public:
    explicit AccessibleImageButton(ImageButton* button);

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QAccessible::State state() const override;

    // Makes the interface above the one of every image button; once is enough.
    static void install();
};

} // namespace wlk::gui

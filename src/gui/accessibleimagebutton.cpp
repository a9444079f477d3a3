/*
 * Lets a screen reader see and press the image buttons: a factory registered with Qt wraps an
 * ImageButton in an interface that reports the button's own switch as its state and routes the
 * press action through press().
 */
#include "gui/accessibleimagebutton.h"

#include "gui/imagebutton.h"

namespace wlk::gui {
namespace {

QAccessibleInterface* interfaceFor(const QString&, QObject* object)
{
    // Returning null for other objects leaves them to Qt's remaining accessibility factories.
    if (auto* button = qobject_cast<ImageButton*>(object))
        return new AccessibleImageButton(button);
    return nullptr;
}

} // namespace

AccessibleImageButton::AccessibleImageButton(ImageButton* button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

QStringList AccessibleImageButton::actionNames() const
{
    return {pressAction()};
}

void AccessibleImageButton::doAction(const QString& actionName)
{
    if (actionName == pressAction())
        static_cast<ImageButton*>(widget())->press();
}

QAccessible::State AccessibleImageButton::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // A locked button is one the reader must not offer as pressable.
    if (!static_cast<ImageButton*>(widget())->enabled)
        s.disabled = true;
    return s;
}

void AccessibleImageButton::install()
{
    // A local static is initialised once, so constructing further buttons registers no second
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    (void)installed;
}

} // namespace wlk::gui

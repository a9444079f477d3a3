#pragma once

// For tests with real Qt widgets: answering a modal dialog that the code
// under test opens and waits on. Header-only, so that only tests that link
// Qt Widgets need it.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace wlk::test {

// Runs `answer` on the next modal dialog as soon as it is open.
inline void whenDialogOpens(std::function<void(QWidget*)> answer)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(dialog);
    });
    poll->start();
}

} // namespace wlk::test

// The worker's messages: one per tick from the inbound queue, each shown on
// the panel or in a dialog whose answer goes on the outbound queue.
#include "gui/launcherpanel.h"

#include "core/localizer.h"
#include "gui/imagebutton.h"
#include "gui/launcherframe.h"
#include "gui/dialogstyle.h"
#include "gui/statustext.h"
#include "gui/texts.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QUrl>

#include <optional>
#include <string>

namespace wlk::gui {
namespace mt = messagetypes;
namespace mv = messageviews;

namespace {

// Resets the "handling a message" mark however the handling ends.
class HandlingMark {
public:
    explicit HandlingMark(bool& mark)
        : mark_(mark)
    {
        mark_ = true;
    }
    ~HandlingMark() { mark_ = false; }
    HandlingMark(const HandlingMark&) = delete;
    HandlingMark& operator=(const HandlingMark&) = delete;

private:
    bool& mark_;
};

} // namespace

void LauncherPanel::PollInput()
{
    // A dialog opened for a message runs a nested event loop in which this
    // timer keeps firing; later messages wait until that handling is over.
    if (handlingMessage_ || !input)
        return;
    std::optional<Message> next;
    // Our own fatal error comes after the messages that were waiting before
    // it, or at once when the patcher has emptied the queue meanwhile.
    if (ownFatalError_ && (messagesBeforeFatalError_ == 0 || input->empty())) {
        next = std::move(ownFatalError_);
        ownFatalError_.reset();
    } else {
        next = input->get_nowait();
        if (messagesBeforeFatalError_ > 0 && next)
            --messagesBeforeFatalError_;
    }
    if (!next)
        return;
    HandlingMark mark(handlingMessage_);
    HandleInput(*next);
}

void LauncherPanel::HandleInput(const Message& message)
{
    switch (message.code()) {
    case mt::LAUNCHER_ERROR:
        showError(mv::Error::from(message));
        break;
    case mt::LAUNCHER_VERSION_UPDATE:
        showVersionUpdate(mv::VersionUpdate::from(message));
        break;
    case mt::LAUNCHER_REQUEST_TFA:
        askTwoStepCode(mv::RequestTfa::from(message));
        break;
    case mt::LAUNCHER_STATUS:
        SetStatusLabel(qtext(mv::Status::from(message).text));
        break;
    case mt::LAUNCHER_PROGRESS:
        showProgress(mv::Progress::from(message));
        break;
    case mt::LAUNCHER_PLAY_RETRY:
        askRetry(mv::PlayRetry::from(message));
        break;
    case mt::LAUNCHER_ENABLE_CONTROLS:
        SetLoginControlsEditable(true);
        break;
    case mt::LAUNCHER_CLEAR_PASSWORD:
        pbox->setText(QString());
        break;
    case mt::LAUNCHER_SAVE_USER:
        saveUser(mv::SaveUser::from(message));
        break;
    case mt::LAUNCHER_HIDE:
        frame->hide();
        break;
    case mt::LAUNCHER_SHOW:
        frame->show();
        break;
    case mt::LAUNCHER_EXIT:
        frame->close();
        break;
    }
    // Any other number is no code of ours: nothing happens.
}

void LauncherPanel::showError(const mv::Error& error)
{
    QMessageBox box(QMessageBox::Critical, qtext(localizer::GUI_Error), qtext(error.text), QMessageBox::NoButton, this);
    styleDialog(box, QMessageBox::Ok);
    box.exec();
    if (error.closeWindow)
        frame->close();
    SetLoginControlsEditable(true);
    restoreFocus();
}

void LauncherPanel::showVersionUpdate(const mv::VersionUpdate& update)
{
    const QString text
        = qtext(localizer::format(localizer::LauncherUpdateAvailabile, update.version, update.changeLog));
    QMessageBox box(QMessageBox::Critical, qtext(localizer::LauncherUpdateHeader), text, QMessageBox::NoButton, this);
    styleDialog(box, QMessageBox::Ok);
    box.exec();
    // Only a web page goes to the browser, whatever else the message names.
    const QUrl page(qtext(update.url));
    if (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(page);
    frame->close();
}

void LauncherPanel::askTwoStepCode(const mv::RequestTfa& request)
{
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(qtext(request.banner));
    dialog.setWindowTitle(qtext(localizer::GUI_TFA));
    dialog.setWhatsThis(qtext(localizer::GUI_TFAWhatsThis));
    dialog.resize(360, 130);
    styleDialog(dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        output->put(dialog.textValue().toStdString());
    } else {
        output->put(std::monostate{});
        SetLoginControlsEditable(true);
    }
    restoreFocus();
}

void LauncherPanel::showProgress(const mv::Progress& update)
{
    const std::int64_t percent = update.percent;
    if (percent == mv::Progress::kHide) {
        progress->hide();
        fitStatusLabel();
        return;
    }
    progress->show();
    // A value outside the bar's range leaves it as it was.
    if (percent >= progress->minimum() && percent <= progress->maximum())
        progress->setValue(static_cast<int>(percent));
    if (update.text)
        SetStatusLabel(qtext(*update.text));
    else
        fitStatusLabel();
}

void LauncherPanel::askRetry(const mv::PlayRetry& retry)
{
    const QString text = qtext(localizer::format(localizer::GUI_CrashedQuestion, retry.exitCode));
    QMessageBox box(QMessageBox::Question, qtext(localizer::GUI_CrashedTitle), text, QMessageBox::NoButton, this);
    styleDialog(box, QMessageBox::No | QMessageBox::Yes);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes) {
        output->put(true);
        restoreFocus();
        return;
    }
    frame->close();
}

void LauncherPanel::saveUser(const mv::SaveUser& user)
{
    const QString name = qtext(user.name);
    const QString cookie = qtext(user.cookie);
    loadSavedUsernames();
    // The editor's text alone: the current entry stays, so no lookup runs.
    ubox->lineEdit()->setText(name);
    pbox->setText(cookie);
}

void LauncherPanel::SetLoginControlsEditable(bool areEditable)
{
    ubox->setEnabled(areEditable);
    pbox->setEnabled(areEditable);
    goButton->enabled = areEditable;
    goButton->update(); // drawn faded while locked
    if (areEditable) {
        progress->hide();
        SetStatusLabel(QString());
        // The keyboard comes back to the boxes unless it is already in one.
        QWidget* focused = frame->focusWidget();
        const QList<QWidget*> boxes{ubox, ubox->lineEdit(), pbox, rememberMe};
        if (!boxes.contains(focused))
            restoreFocus();
    }
}

void LauncherPanel::SetStatusLabel(const QString& text)
{
    statusText_ = text;
    fitStatusLabel();
    // Screen readers read the plate by its text and announce it when it changes.
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

// Lays the status text out anew in the room it has: the plate, or the part
// of it above the progress bar while the bar shows.
void LauncherPanel::fitStatusLabel()
{
    label->ensurePolished();
    const int height = progress->isHidden() ? label->height() : progress->y() - label->y();
    const StatusText::Layout layout = StatusText::fit(statusText_, label->font(), QSize(label->width(), height));
    label->setText(layout.html);
    label->setToolTip(layout.toolTip);
}

} // namespace wlk::gui

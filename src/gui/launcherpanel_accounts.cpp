// The saved-account controls: the user box lists the saved accounts, choosing
// one fills its cookie in, and unticking "Remember Me" offers to forget it.
#include "gui/launcherpanel.h"

#include "core/localizer.h"
#include "gui/storecalls.h"
#include "gui/texts.h"
#include "gui/dialogstyle.h"
#include "savedlogins/savedlogins.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

namespace wlk::gui {

// The probe of the credential store and the first lookup share a short wait;
// the window is usable after it whatever the keyring does.
void LauncherPanel::fillUserBoxAtStart()
{
    startupDeadline_ = std::chrono::steady_clock::now() + kStartupPatience;
    callStore<bool>([] { return !savedlogins::get_saved_logins().pairs.empty(); }, [](bool, bool) {});
    loadSavedUsernames();
    startupDeadline_.reset();
}

std::chrono::milliseconds LauncherPanel::patience() const
{
    if (storeSlow_)
        return std::chrono::milliseconds(0);
    if (startupDeadline_) {
        const auto left = *startupDeadline_ - std::chrono::steady_clock::now();
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    return kCallPatience;
}

template <typename T> void LauncherPanel::callStore(std::function<T()> call, std::function<void(T, bool late)> then)
{
    // A store that kept us waiting once is not waited for again until it answers.
    const bool inTime = storeCalls_->run<T>(this, patience(), std::move(call), [this, then](T answer, bool late) {
        storeSlow_ = false;
        then(std::move(answer), late);
    });
    if (!inTime)
        storeSlow_ = true;
}

void LauncherPanel::loadSavedUsernames()
{
    // The lookups that the refill causes must not save a selection.
    uboxInitialized = false;
    ubox->clear();
    const savedlogins::SavedLogins logins = savedlogins::load_saved_logins();
    if (!logins.pairs.empty()) {
        QStringList names;
        for (const auto& pair : logins.pairs)
            names.append(QString::fromStdString(pair.first));
        ubox->addItems(names);
        // A selection past the end leaves no current entry and an empty editor.
        if (logins.selected != -1)
            ubox->setCurrentIndex(logins.selected);
    }
    uboxInitialized = true;
}

void LauncherPanel::lookupUser(int)
{
    const QString shown = ubox->currentText();
    const std::string name = shown.trimmed().toStdString();
    if (name.empty())
        return;
    const unsigned lookup = ++lookups_;
    passwordTyped_ = false;
    const bool saveSelection = uboxInitialized;
    using Cookie = std::optional<std::string>;
    callStore<Cookie>([name] { return savedlogins::get_cookie_for_login(name); },
        [this, shown, name, lookup, saveSelection](Cookie cookie, bool late) {
            // A late answer fills nothing once the player has moved on.
            if (late && (lookup != lookups_ || passwordTyped_ || ubox->currentText() != shown))
                return;
            showCookie(shown, name, cookie, saveSelection);
        });
}

void LauncherPanel::showCookie(
    const QString& shown, const std::string& name, const std::optional<std::string>& cookie, bool saveSelection)
{
    if (!cookie) {
        std::cout << "Failed to find cookie for " << shown.toStdString() << "." << std::endl;
        return;
    }
    pbox->setText(QString::fromStdString(*cookie));
    rememberMe->setChecked(true);
    if (saveSelection)
        savedlogins::select_login(name);
}

void LauncherPanel::rememberMeStateChanged(int)
{
    if (rememberMe->checkState() != Qt::Unchecked)
        return;
    const QString shown = ubox->currentText();
    if (!savedlogins::load_saved_logins().contains(shown.toStdString()))
        return;
    const QString question
        = QString::fromStdString(localizer::format(localizer::GUI_FORGET_SAVED_LOGIN, shown.toStdString()));
    // Forgetting cannot be undone: Return and Escape both keep the account.
    QMessageBox box(
        QMessageBox::Question, qtext(localizer::GUI_SavedAccountsTitle), question, QMessageBox::NoButton, this);
    styleDialog(box, QMessageBox::No | QMessageBox::Yes);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const bool forget = box.exec() == QMessageBox::Yes;
    restoreFocus();
    if (!forget) {
        rememberMe->setChecked(true);
        return;
    }
    pbox->setText(QString());
    const std::string name = shown.toStdString();
    callStore<bool>([name] { return savedlogins::remove_login(name); }, [this](bool, bool) { loadSavedUsernames(); });
}

} // namespace wlk::gui

#include "gui/launcherpanel.h"

#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "gui/application.h"
#include "gui/imagebutton.h"
#include "gui/launcherframe.h"
#include "gui/newsview.h"
#include "gui/resourcepath.h"
#include "gui/storecalls.h"
#include "gui/styles.h"
#include "savedlogins/savedlogins.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

namespace wlk::gui {
namespace mt = messagetypes;

namespace {

const MessageArg& element(const Message& m, std::size_t i)
{
    if (i >= m.args().size())
        throw std::out_of_range("message " + std::to_string(m.code()) + " lacks element " + std::to_string(i + 1));
    return m.args()[i];
}

QString textOf(const Message& m, std::size_t i)
{
    const MessageArg& arg = element(m, i);
    if (const auto* s = std::get_if<std::string>(&arg))
        return QString::fromStdString(*s);
    if (const auto* n = std::get_if<std::int64_t>(&arg))
        return QString::number(*n);
    return std::get<bool>(arg) ? QStringLiteral("True") : QStringLiteral("False");
}

// Whole number of an element sent as an integer, a flag or a decimal text;
// anything else is a failure of the sender.
std::int64_t wholeNumberOf(const Message& m, std::size_t i)
{
    const MessageArg& arg = element(m, i);
    if (const auto* n = std::get_if<std::int64_t>(&arg))
        return *n;
    if (const auto* b = std::get_if<bool>(&arg))
        return *b ? 1 : 0;
    return std::stoll(std::get<std::string>(arg));
}

bool isTrue(const Message& m, std::size_t i)
{
    if (i >= m.args().size())
        return false;
    const MessageArg& arg = m.args()[i];
    if (const auto* b = std::get_if<bool>(&arg))
        return *b;
    if (const auto* n = std::get_if<std::int64_t>(&arg))
        return *n != 0;
    return !std::get<std::string>(arg).empty();
}

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Ends the program at once, as the console's interrupt request asks.
[[noreturn]] void exitOnInterrupt()
{
    logging::flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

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

LauncherPanel::LauncherPanel(LauncherFrame* parent)
    : QLabel(parent)
    , frame(parent)
    , storeCalls_(std::make_unique<StoreCalls>())
{
    setMouseTracking(true);
    resize(900, 680);

    xButton = new XButton(this);
    xButton->move(740, 49);
    setPixmap(QPixmap(resourceFile("resources/Background.png")));

    newsTitle = new QLabel(this);
    newsTitle->move(180, 140);
    newsTitle->resize(100, 100);
    newsTitle->setStyleSheet(LABEL_CSS);
    newsTitle->setText(QStringLiteral("<h1>News</h1>"));
    routeReleaseToPanel(newsTitle);

    news = new NewsView(this);
    news->move(55, 205);
    news->resize(285, 145);
    news->setUrl(QString::fromStdString(settings().WebBaseURL + "/news/launcher"));

    buildStatusArea();
    buildLoginControls();

    goButton = new GoButton(this);
    goButton->move(747, 345);
    dragging = false;

    connect(ubox->lineEdit(), &QLineEdit::returnPressed, this, &LauncherPanel::OnEnterPressed);
    connect(pbox, &QLineEdit::returnPressed, this, &LauncherPanel::OnEnterPressed);

    pollTimer = new QTimer(this);
    pollTimer->setInterval(LAUNCHER_DATA_CHECK_INTERVAL);
    connect(pollTimer, &QTimer::timeout, this, &LauncherPanel::PollInput);
    pollTimer->start();

    const std::string& version = settings().Version;
    versionLabel = new QLabel(this);
    versionLabel->move(100, 130);
    versionLabel->resize(187, 23);
    versionLabel->setStyleSheet(LABEL_CSS);
    routeReleaseToPanel(versionLabel);
    versionLabel->setText(QString::fromStdString(
        localizer::format(localizer::GUI_VersionLabel, version.empty() ? std::string("dev") : version)));
    // Without Arial the fallback font is wider; the line must not be cut off.
    if (versionLabel->sizeHint().width() > versionLabel->width())
        versionLabel->resize(versionLabel->sizeHint().width(), versionLabel->height());

    Application::setUncaughtHandler(this, [this](std::exception_ptr error) { handleException(error); });

    show();
    progress->hide();
}

LauncherPanel::~LauncherPanel()
{
    Application::clearUncaughtHandler(this);
}

// The status line, the progress bar and the minimise button.
void LauncherPanel::buildStatusArea()
{
    label = new QLabel(this);
    label->move(548, 140);
    label->resize(187, 75);
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    label->setTextFormat(Qt::RichText);
    routeReleaseToPanel(label);
    label->setStyleSheet(LABEL_CSS);
    label->setWordWrap(true);

    progress = new QProgressBar(this);
    progress->resize(175, 15);
    progress->move(548, 200);
    progress->setRange(0, 100);

    mButton = new MButton(this);
    mButton->move(685, 49);
}

// "Remember Me", the user box and the password box, filled from the store.
void LauncherPanel::buildLoginControls()
{
    rememberMe = new QCheckBox(QStringLiteral("Remember Me"), this);
    rememberMe->setStyleSheet(CHECKBOX_CSS);
    rememberMe->move(515, 400);
    connect(rememberMe, &QCheckBox::stateChanged, this, &LauncherPanel::rememberMeStateChanged);

    ubox = new QComboBox(this);
    ubox->move(515, 323);
    ubox->resize(214, 29);
    ubox->setEditable(true);
    ubox->setStyleSheet(COMBOBOX_CSS);
    ubox->setToolTip(
        QStringLiteral("Enter your Wendlewick account username here (or choose a saved account from the dropdown)"));
    auto* dropDown = new QListView(ubox);
    dropDown->setStyleSheet(DROPDOWN_CSS);
    ubox->setView(dropDown);
    uboxInitialized = false;

    pbox = new QLineEdit(this);
    pbox->move(515, 364);
    pbox->resize(214, 29);
    pbox->setStyleSheet(LINEEDIT_CSS);
    pbox->setEchoMode(QLineEdit::Password);
    pbox->setToolTip(QStringLiteral("Enter your Wendlewick account password here"));

    connect(ubox, qOverload<int>(&QComboBox::currentIndexChanged), this, &LauncherPanel::lookupUser);
    connect(pbox, &QLineEdit::textEdited, this, [this] { passwordTyped_ = true; });
    // The probe of the credential store and the first lookup share a short
    // wait; the window is usable after it whatever the keyring does.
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

void LauncherPanel::routeReleaseToPanel(QLabel* child)
{
    child->installEventFilter(this);
}

bool LauncherPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != newsTitle && watched != label && watched != versionLabel)
        return QLabel::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease) {
        mouseReleaseEvent(static_cast<QMouseEvent*>(event));
        return true;
    }
    // A drag that starts on a label sends its moves to that label, and a
    // rich-text label keeps them for its text: the window must follow anyway.
    if (event->type() == QEvent::MouseMove && dragging) {
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
        return true;
    }
    return QLabel::eventFilter(watched, event);
}

void LauncherPanel::OnEnterPressed()
{
    goButton->Clicked();
}

void LauncherPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    lastMousePos = event->globalPos();
    dragging = true;
}

void LauncherPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    const QPoint now = event->globalPos();
    frame->move(frame->pos() + (now - lastMousePos));
    lastMousePos = now;
}

void LauncherPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = false;
}

void LauncherPanel::leaveEvent(QEvent*)
{
    dragging = false;
}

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
        showError(message);
        break;
    case mt::LAUNCHER_VERSION_UPDATE:
        showVersionUpdate(message);
        break;
    case mt::LAUNCHER_REQUEST_TFA:
        askTwoStepCode(message);
        break;
    case mt::LAUNCHER_STATUS:
        SetStatusLabel(textOf(message, 0));
        break;
    case mt::LAUNCHER_PROGRESS:
        showProgress(message);
        break;
    case mt::LAUNCHER_PLAY_RETRY:
        askRetry(message);
        break;
    case mt::LAUNCHER_ENABLE_CONTROLS:
        SetLoginControlsEditable(true);
        break;
    case mt::LAUNCHER_CLEAR_PASSWORD:
        pbox->setText(QString());
        break;
    case mt::LAUNCHER_SAVE_USER:
        saveUser(message);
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
    default:
        break; // not a code of ours
    }
}

void LauncherPanel::showError(const Message& message)
{
    QMessageBox box(QMessageBox::Critical, qtext(localizer::GUI_Error), textOf(message, 0), QMessageBox::Ok, this);
    box.exec();
    if (isTrue(message, 1))
        frame->close();
    SetLoginControlsEditable(true);
}

void LauncherPanel::showVersionUpdate(const Message& message)
{
    const QString text = QString::fromStdString(localizer::format(
        localizer::LauncherUpdateAvailabile, textOf(message, 0).toStdString(), textOf(message, 1).toStdString()));
    QMessageBox box(QMessageBox::Critical, qtext(localizer::LauncherUpdateHeader), text, QMessageBox::Ok, this);
    box.exec();
    // Only a web page goes to the browser, whatever else the message names.
    const QUrl page(textOf(message, 2));
    if (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http"))
        QDesktopServices::openUrl(page);
    frame->close();
}

void LauncherPanel::askTwoStepCode(const Message& message)
{
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(textOf(message, 0));
    dialog.setWindowTitle(qtext(localizer::GUI_TFA));
    dialog.setWhatsThis(qtext(localizer::GUI_TFAWhatsThis));
    dialog.resize(360, 130);
    if (dialog.exec() == QDialog::Accepted) {
        output->put(dialog.textValue().toStdString());
        return;
    }
    output->put(std::monostate{});
    SetLoginControlsEditable(true);
}

void LauncherPanel::showProgress(const Message& message)
{
    const std::int64_t percent = wholeNumberOf(message, 0);
    if (percent == -1) {
        progress->hide();
        return;
    }
    progress->show();
    // A value outside the bar's range leaves it as it was.
    if (percent >= progress->minimum() && percent <= progress->maximum())
        progress->setValue(static_cast<int>(percent));
    if (message.args().size() > 1)
        SetStatusLabel(textOf(message, 1));
}

void LauncherPanel::askRetry(const Message& message)
{
    const QString text
        = QString::fromStdString(localizer::format(localizer::GUI_CrashedQuestion, wholeNumberOf(message, 0)));
    QMessageBox box(
        QMessageBox::Question, qtext(localizer::GUI_CrashedTitle), text, QMessageBox::No | QMessageBox::Yes, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes) {
        output->put(true);
        return;
    }
    frame->close();
}

void LauncherPanel::saveUser(const Message& message)
{
    const QString name = textOf(message, 0);
    const QString cookie = textOf(message, 1);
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
    if (areEditable) {
        progress->hide();
        SetStatusLabel(QString());
    }
}

void LauncherPanel::SetStatusLabel(const QString& text)
{
    label->setText(QStringLiteral("<p style='line-height: 25px;'>") + text + QStringLiteral("</p>"));
}

void LauncherPanel::handleException(std::exception_ptr error)
{
    std::cerr << "Uncaught failure on the GUI thread: " << logging::describe(error) << std::endl;
    try {
        std::rethrow_exception(error);
    } catch (const KeyboardInterrupt&) {
        exitOnInterrupt();
    } catch (...) {
    }
    logging::exception(*logging::get("root"), "A crash has been encountered", error);
    // Kept here, not put on the inbound queue, which the patcher empties
    // while it runs; one is enough to close the window.
    if (input && !ownFatalError_) {
        ownFatalError_ = Message::of(mt::LAUNCHER_ERROR, localizer::ERR_UnknownTraceback, true);
        messagesBeforeFatalError_ = input->size();
    }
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
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Saved Accounts"), question, QMessageBox::No | QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) {
        rememberMe->setChecked(true);
        return;
    }
    pbox->setText(QString());
    const std::string name = shown.toStdString();
    callStore<bool>([name] { return savedlogins::remove_login(name); }, [this](bool, bool) { loadSavedUsernames(); });
}

} // namespace wlk::gui

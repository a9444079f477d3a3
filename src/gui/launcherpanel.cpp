// The panel's layout: every control at its place, in the order of creation.
// Its other jobs each have a file: launcherpanel_drag.cpp (moving the window),
// launcherpanel_messages.cpp (the worker's messages and their dialogs),
// launcherpanel_accounts.cpp (the saved-account controls) and
// launcherpanel_crash.cpp (failures that escape a handler).
#include "gui/launcherpanel.h"

#include "core/localizer.h"
#include "core/settings.h"
#include "gui/application.h"
#include "gui/imagebutton.h"
#include "gui/launcherframe.h"
#include "gui/launcherstyle.h"
#include "gui/newsview.h"
#include "gui/picture.h"
#include "gui/resourcepath.h"
#include "gui/storecalls.h"
#include "gui/styles.h"
#include "gui/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QTimer>

#include <string>

namespace wlk::gui {

LauncherPanel::LauncherPanel(LauncherFrame* parent)
    : QLabel(parent)
    , frame(parent)
    , storeCalls_(std::make_unique<StoreCalls>())
{
    setMouseTracking(true);
    resize(900, 680);

    xButton = new XButton(this);
    xButton->move(740, 49);
    setPixmap(loadPicture("resources/Background.png", devicePixelRatioF()));

    newsTitle = new QLabel(this);
    newsTitle->move(180, 140);
    newsTitle->resize(100, 100);
    newsTitle->setStyleSheet(LABEL_CSS);
    newsTitle->setText(qtext(localizer::GUI_NewsTitle));
    routeReleaseToPanel(newsTitle);

    news = new NewsView(this);
    news->move(55, 205);
    news->resize(285, 145);
    news->setAccessibleName(qtext(localizer::GUI_NewsName));
    news->setUrl(QString::fromStdString(settings().WebBaseURL + "/news/launcher"));

    buildStatusArea();
    buildLoginControls();

    goButton = new GoButton(this);
    goButton->move(747, 345);
    dragging = false;
    setUpKeyboard();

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
    // Does nothing if another owner has installed its handler since.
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
    // An address in a status text is a link to the browser.
    label->setOpenExternalLinks(true);

    // Centred under the status line, in the middle of its plate.
    progress = new QProgressBar(this);
    progress->resize(175, 15);
    progress->move(554, 200);
    progress->setRange(0, 100);
    progress->setStyleSheet(PROGRESS_CSS);

    mButton = new MButton(this);
    mButton->move(685, 49);
    mButton->setAccessibleName(qtext(localizer::GUI_MinimizeName));
    xButton->setAccessibleName(qtext(localizer::GUI_CloseName));
}

// "Remember Me", the user box and the password box, filled from the store.
void LauncherPanel::buildLoginControls()
{
    rememberMe = new QCheckBox(qtext(localizer::GUI_RememberMe), this);
    style_ = new LauncherStyle;
    style_->setParent(this);
    rememberMe->setStyle(style_);
    rememberMe->setStyleSheet(CHECKBOX_CSS);
    rememberMe->setAccessibleName(qtext(localizer::GUI_RememberMe));
    rememberMe->move(515, 400);
    connect(rememberMe, &QCheckBox::stateChanged, this, &LauncherPanel::rememberMeStateChanged);

    ubox = new QComboBox(this);
    ubox->move(515, 323);
    ubox->resize(214, 29);
    ubox->setEditable(true);
    ubox->setStyleSheet(COMBOBOX_CSS);
    ubox->setToolTip(qtext(localizer::GUI_UserBoxToolTip));
    auto* dropDown = new QListView(ubox);
    dropDown->setStyleSheet(DROPDOWN_CSS);
    ubox->setView(dropDown);
    ubox->setAccessibleName(qtext(localizer::GUI_AccountName));
    uboxInitialized = false;

    pbox = new QLineEdit(this);
    pbox->move(515, 364);
    pbox->resize(214, 29);
    pbox->setStyleSheet(LINEEDIT_CSS);
    pbox->setEchoMode(QLineEdit::Password);
    pbox->setToolTip(qtext(localizer::GUI_PasswordBoxToolTip));
    pbox->setAccessibleName(qtext(localizer::GUI_PasswordName));

    connect(ubox, qOverload<int>(&QComboBox::currentIndexChanged), this, &LauncherPanel::lookupUser);
    connect(pbox, &QLineEdit::textEdited, this, [this] { passwordTyped_ = true; });
    fillUserBoxAtStart();
}

// Tab runs user box, password box, "Remember Me", Go, then the news links.
// The player starts typing where the window needs them: in the user box, or
// in the password box once a saved account is chosen.
void LauncherPanel::setUpKeyboard()
{
    goButton->setAccessibleName(qtext(localizer::GUI_PlayName));
    goButton->setFocusPolicy(Qt::StrongFocus);
    news->setFocusPolicy(Qt::TabFocus);
    setTabOrder(ubox, pbox);
    setTabOrder(pbox, rememberMe);
    setTabOrder(rememberMe, goButton);
    setTabOrder(goButton, news);
    (ubox->currentText().isEmpty() ? static_cast<QWidget*>(ubox) : pbox)->setFocus(Qt::OtherFocusReason);
}

void LauncherPanel::restoreFocus()
{
    if (pbox->isEnabled())
        pbox->setFocus(Qt::OtherFocusReason);
    else
        goButton->setFocus(Qt::OtherFocusReason);
}

void LauncherPanel::OnEnterPressed()
{
    // Calls the action directly, without the button's mouse handlers, so its picture and flags do
    // not change.
    goButton->Clicked();
}

} // namespace wlk::gui

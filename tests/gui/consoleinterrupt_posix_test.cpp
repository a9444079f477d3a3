/*
 * Starts the GUI driver as a child process without a display, waits until it reports its first
 * paint, sends it SIGINT and checks that it exits by itself with status 0 after writing
 * KeyboardInterrupt to standard error.
 */
#include "support/httpsserver.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <signal.h>

namespace wlk::test {
namespace {

TEST(ConsoleInterrupt, CtrlCEndsTheProgramWithStatusZero)
{
    QProcess driver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("RESOURCES_BASE", WLK_SOURCE_DIR);
    env.insert("WLK_TEST_WEB_BASE_URL", QString::fromStdString(HttpsServer::refusingUrl()));
    driver.setProcessEnvironment(env);
    driver.start(QStringLiteral(WLK_GUI_DRIVER), QStringList());
    ASSERT_TRUE(driver.waitForStarted());
    QByteArray out;
    // Output is collected across reads because "painted" may arrive in pieces. Waiting for it
    // makes sure the window is up before the signal is sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (out += driver.readAllStandardOutput()).contains("painted"); }, 20000));
    ::kill(static_cast<pid_t>(driver.processId()), SIGINT);
    ASSERT_TRUE(driver.waitForFinished(20000));
    // Death by the signal itself would be reported as CrashExit, and the exit code would then mean
    // nothing.
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    EXPECT_TRUE(driver.readAllStandardError().contains("KeyboardInterrupt"));
}

} // namespace
} // namespace wlk::test

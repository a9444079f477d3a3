#pragma once

// The Qt application object of a test program: made once before its first
// test and destroyed after its last. Header-only, so that only tests that
// link Qt need it.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

namespace wlk::test {

// `App` is QCoreApplication for tests without widgets, gui::Application for
// the window's. Windows go to the offscreen platform unless QT_QPA_PLATFORM
// names another. Wine hands no QT_ variable on to a Windows program, so a
// variable TESTS_QT_NAME stands for QT_NAME where that is not set. A
// program with more to set up derives and overrides the steps around the
// application's making and destruction.
template <typename App> class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const QString alias = QStringLiteral("TESTS_");
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            if (name.startsWith(alias + QStringLiteral("QT_"))
                && qEnvironmentVariableIsEmpty(qPrintable(name.mid(alias.size()))))
                qputenv(qPrintable(name.mid(alias.size())), environment.value(name).toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        beforeApplication();
        app_ = std::make_unique<App>(argc_, argv_);
        afterApplication();
    }
    void TearDown() override
    {
        beforeQuit();
        app_.reset();
    }

protected:
    virtual void beforeApplication() { }
    virtual void afterApplication() { }
    virtual void beforeQuit() { }

private:
    int argc_ = 1;
    char name_[10] = "wlk_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<App> app_;
};

} // namespace wlk::test

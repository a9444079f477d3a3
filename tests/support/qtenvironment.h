#pragma once

// The Qt application object of a test program: made once before its first
// test and destroyed after its last. Header-only, so that only tests that
// link Qt need it.

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

namespace wlk::test {

// `App` is QCoreApplication for tests without widgets, gui::Application for
// the window's. Windows go to the offscreen platform unless QT_QPA_PLATFORM
// names another. A program with more to set up derives and overrides the
// steps around the application's making and destruction.
template <typename App> class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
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

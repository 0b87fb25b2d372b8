// A main window built offscreen in a temporary working directory (the settings file lives there),
// with message boxes recorded instead of shown.
#pragma once

#include "main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace velanti::app::testing {

// The environment the window tests run in, for each variable the caller has not set: offscreen
// Qt, UTF-8 texts, a runtime directory, and the SDK and LAN service on 127.0.0.1 only. Child
// programs inherit it. Called first in main, so CTest needs to pass only the sanitizer options
// (a discovered test's ENVIRONMENT property keeps just one value).
void UseTestEnvironment();

// The main() of a window test program: test environment, locale, QApplication, and the SDK
// initialised around the tests as the program does around its window.
int RunWindowTests(int argc, char** argv);

class WindowFixture : public ::testing::Test {
protected:
    // Writes a settings file for `port` before the window reads it (optional).
    static void WriteSettings(const QString& dir, int port, const std::string& deviceId,
                              const std::string& sourceUrl);

    void SetUp() override;
    void TearDown() override;
    // Builds the window (after an optional WriteSettings).
    void MakeWindow();

    // Runs a command as its button does; a start command that waits for the local codecs goes on
    // in the event loop, which runs until that wait is over.
    void Press(void (CVelantiDeviceWinDlg::*command)());

    // Runs the event loop until `done` holds or `timeoutMs` passes.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

    QString LogText() const;
    QString Caption(int id) const;

    QTemporaryDir workDir_;
    QString previousDir_;
    std::unique_ptr<CVelantiDeviceWinDlg> window_;
    QStringList messageBoxes_;
};

} // namespace velanti::app::testing

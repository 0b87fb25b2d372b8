// Velanti-P2P: brings up the process-wide services, runs the main window, takes them down.
#include "command_line.h"
#include "key_filter.h"
#include "main_window.h"

#include "media/capture_devices.h"

#include <QApplication>

#include "velanti_open.h"

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    // Answered before QApplication, which needs a display.
    if (const auto status = velanti::app::AnswerInformationOptions(argc, argv, stdout))
        return *status;
    std::setlocale(LC_ALL, ""); // narrow texts are in the locale's code set
    QApplication application(argc, argv);
    velanti::app::EnterEscapeFilter keyFilter;
    application.installEventFilter(&keyFilter);

    // The camera list, once per process.
    velanti::app::EnumerateCaptureDevices(velanti::app::ProcessVideoDeviceList());
    Velanti_Device_Init();
    {
        CVelantiDeviceWinDlg window;
        window.showMaximized();
        window.exec();
    }
    Velanti_Device_Deinit();
    return 0;
}

// Scenario benchmark of the desktop program: two main windows in one process (offscreen) on the
// reference platform. Window A sends the in-process test camera (x264 inside libPullway); window B
// calls A from its device list again and again.
//   - connected -> first remote picture drawn in B (median of N calls), with A's key frame on
//     connect off ("before") and on ("after");
//   - resident memory and threads of the process every 10 calls over a run of calls.
// Prints the figures; not a test.
//   calls_bench [--calls N] [--memory-calls M]
#include "child_process.h"
#include "main_window.h"
#include "test_devices.h"
#include "video_pane.h"

#include "common/control_ids.h"
#include "common/window_message.h"
#include "controls/button_list_ctrl.h"
#include "media/capture_devices.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

#include "velanti_open.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velanti::app;
using namespace velanti::testing;

namespace {

// The device IDs written into each window's configuration. B finds A's row in its device list by
// kIdA.
constexpr char kIdA[] = "92092EEA-BE8D-4EC4-8AC5-0000000000AA";
constexpr char kIdB[] = "92092EEA-BE8D-4EC4-8AC5-0000000000BB";

// Polls done() while running the Qt event loop in 5 ms slices, because the windows handle their
// events on this thread. Returns false once more than timeoutMs has passed without done() becoming
// true.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Reads the VmRSS line of /proc/self/status. atol skips the spaces after the label and stops at
// the unit, so the result is in kB. Returns -1 when the line is missing.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// Counts the entries whose names do not start with a dot, which leaves out "." and "..". On
// /proc/self/fd this includes the descriptor that opendir holds while counting. A path that cannot
// be opened gives 0.
int CountEntries(const char* path) {
    int n = 0;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) {
            n += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return n;
}

std::unique_ptr<CVelantiDeviceWinDlg> MakeWindow(const QString& dir, int port, const char* id) {
    QFile file(dir + "/Velanti-P2P.xml");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The window is constructed with `dir` as the current directory, next to the Velanti-P2P.xml
    // written here. Each window gets its own directory, the local platform's port and its own ID.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<XmlConfig>\n"
        "    <ServerIP>127.0.0.1</ServerIP>\n    <ServerPort>" +
        std::to_string(port) + "</ServerPort>\n    <SSL>0</SSL>\n    <DeviceID>" + id +
        "</DeviceID>\n    <SourceURL>rtsp://</SourceURL>\n</XmlConfig>\n";
    file.write(xml.data(), static_cast<qint64>(xml.size()));
    file.close();
    QDir::setCurrent(dir);
    auto window = std::make_unique<CVelantiDeviceWinDlg>(nullptr, false);
    window->resize(1366, 720);
    window->show();
    // Both windows send the test camera (and the test microphone).
    static_cast<QComboBox*>(window->Control(IDC_SOURCE_KIND))->setCurrentIndex(0);
    auto* cameras = static_cast<QComboBox*>(window->Control(IDC_VIDEO_DEVICE));
    // findText gives -1 when the test camera is absent, and index -1 clears the selection. The
    // microphone instead falls back to the first item.
    cameras->setCurrentIndex(cameras->findText(pullway::testing::kTestCamera));
    auto* microphones = static_cast<QComboBox*>(window->Control(IDC_AUDIO_DEVICE));
    microphones->setCurrentIndex(
        std::max(0, microphones->findText(pullway::testing::kTestMicrophone)));
    return window;
}

QString Log(CVelantiDeviceWinDlg& w) {
    return static_cast<QTextEdit*>(w.Control(IDC_LOG))->toPlainText();
}

int RowOf(CVelantiDeviceWinDlg& w, const char* id) {
    auto* list = static_cast<CButtonListCtrl*>(w.Control(IDC_DEVICE_LIST));
    for (int row = 0; row < list->RowCount(); ++row) {
        if (list->RowId(row).compare(QString::fromUtf8(id), Qt::CaseInsensitive) == 0) {
            return row;
        }
    }
    return -1;
}

// One call from B to A: returns connected -> first picture in ms, or -1.
double OneCall(CVelantiDeviceWinDlg& a, CVelantiDeviceWinDlg& b) {
    (void)a;
    // A call counts as failed (-1) when A's row does not appear in B's device list within 15 s.
    if (!WaitUntil([&] { return RowOf(b, kIdA) >= 0; }, 15000)) {
        return -1;
    }
    // Counts the occurrences of this log text that already exist, so that only a new one, written
    // for this call, ends the wait below.
    const int connectedBefore = Log(b).count(QString::fromUtf8("连接成功"));
    auto* list = static_cast<CButtonListCtrl*>(b.Control(IDC_DEVICE_LIST));
    const int row = RowOf(b, kIdA);
    // The event carries the row, the list as a pointer and the row's ID as UTF-8. sendEvent
    // delivers it before returning, so the timer starts after the window has handled it.
    WindowMessageEvent press(WM_CALL_DEVICE, row, reinterpret_cast<intptr_t>(list),
                             list->RowId(row).toUtf8());
    QCoreApplication::sendEvent(&b, &press);
    QElapsedTimer timer;
    timer.start();
    if (!WaitUntil([&] { return Log(b).count(QString::fromUtf8("连接成功")) > connectedBefore; },
                   20000)) {
        return -1;
    }
    const double connectedMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // The baseline for the painted-picture count, so that only a picture painted after the
    // connection counts.
    const uint64_t picturesBefore = b.RemotePane()->PaintedPictures();
    if (!WaitUntil([&] { return b.RemotePane()->PaintedPictures() > picturesBefore; }, 10000)) {
        return -1;
    }
    // Both times come from one timer. Example: connected at 120 ms and first picture at 310 ms
    // gives 190 ms.
    const double pictureMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    b.OnHangupButton();
    // A condition that is never true makes WaitUntil just run events for the full 300 ms.
    WaitUntil([] { return false; }, 300); // let both sides settle
    return pictureMs - connectedMs;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper of the two middle values: for 4 samples, index 2. An
    // empty vector gives -1.
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int calls = 10;
    int memoryCalls = 50;
    // `i + 1 < argc` ensures that an option read here has a value after it. Unknown arguments are
    // skipped, and atoi turns a non-number into 0, which runs no calls.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0)
            calls = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--memory-calls") == 0)
            memoryCalls = std::atoi(argv[++i]);
    }
    std::setlocale(LC_ALL, "");
    // The offscreen platform is used only when the environment names no platform of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1");
    QApplication application(argc, argv);
    // The test devices are registered before enumeration, so the test camera and microphone are in
    // the lists that MakeWindow selects from.
    pullway::testing::RegisterTestDevices();
    EnumerateCaptureDevices(ProcessVideoDeviceList());
    Velanti_Device_Init();

    // If the platform server does not print "listening" within 10 s, the benchmark exits with 1
    // and shows the server's output.
    const int port = FreeTcpPort();
    ChildProcess platform({BinaryPath("server/velanti-platform"), "--listen", "127.0.0.1", "--port",
                           std::to_string(port)});
    if (!platform.WaitForOutput("listening", std::chrono::seconds(10))) {
        std::fprintf(stderr, "platform did not start\n%s", platform.Output().c_str());
        return 1;
    }
    // The directories are declared outside the windows' block, so they outlive both windows. They
    // are removed when main returns.
    QTemporaryDir dirA;
    QTemporaryDir dirB;
    {
        auto a = MakeWindow(dirA.path(), port, kIdA);
        auto b = MakeWindow(dirB.path(), port, kIdB);
        a->OnStartButton();
        b->OnStartButton();

        // Runs without the key frame on connect first, then with it. Failed calls are left out of
        // the samples, so the printed count can be below `calls`.
        for (bool keyFrameOnConnect : {false, true}) {
            a->SetKeyFrameOnConnect(keyFrameOnConnect);
            std::vector<double> samples;
            for (int i = 0; i < calls; ++i) {
                const double ms = OneCall(*a, *b);
                if (ms >= 0)
                    samples.push_back(ms);
            }
            std::printf(
                "connected -> first remote picture, key frame on connect %s: median %.0f ms "
                "(min %.0f, max %.0f, %zu calls)\n",
                keyFrameOnConnect ? "on " : "off", Median(samples),
                samples.empty() ? -1 : *std::min_element(samples.begin(), samples.end()),
                samples.empty() ? -1 : *std::max_element(samples.begin(), samples.end()),
                samples.size());
            std::fflush(stdout);
        }

        std::printf("calls  rss_kib  threads  fds\n");
        // A baseline row at 0 calls. A later row is printed every 10 calls, and a call that did
        // not complete still advances `i`.
        std::printf("%5d  %7ld  %7d  %3d\n", 0, ResidentKiB(), CountEntries("/proc/self/task"),
                    CountEntries("/proc/self/fd"));
        for (int i = 1; i <= memoryCalls; ++i) {
            if (OneCall(*a, *b) < 0) {
                std::printf("call %d did not complete\n", i);
            }
            if (i % 10 == 0) {
                std::printf("%5d  %7ld  %7d  %3d\n", i, ResidentKiB(),
                            CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"));
                std::fflush(stdout);
            }
        }
        a->close();
        b->close();
    }
    // The SDK is deinitialised only after both windows have been destroyed at the end of the block
    // above, and the platform is stopped last.
    Velanti_Device_Deinit();
    platform.Stop();
    return 0;
}

// The window's device list against the real platform and velanti-device processes on 127.0.0.1:
// a press while a refresh is under way calls the device of the pressed row, and the list follows
// devices coming and going in place, keeping its buttons, selection and the "挂断" caption.
#include "window_fixture.h"

#include "child_process.h"
#include "common/control_ids.h"
#include "common/window_message.h"
#include "controls/button_list_ctrl.h"
#include "controls/list_button.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <map>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace velanti::app::testing {
namespace {

constexpr char kWindowId[] = "92092eea-be8d-4ec4-8ac5-000000000042";
constexpr char kDeviceA[] = "11223344-5566-7788-99AA-0000000000A1";
constexpr char kDeviceB[] = "11223344-5566-7788-99AA-0000000000B2";
constexpr char kDeviceC[] = "11223344-5566-7788-99AA-0000000000C3";
constexpr char kDeviceD[] = "11223344-5566-7788-99AA-0000000000D4";
const std::vector<std::string> kChildEnvironment = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                    "ASAN_OPTIONS=detect_leaks=0"};

// A 40-second clip (H.264 320x240 + AAC), long enough to last the test.
void MakeClip(const std::string& file) {
    const std::string command =
        "gst-launch-1.0 -q videotestsrc num-buffers=1200 pattern=ball ! "
        "video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=300 ! "
        "video/x-h264,profile=constrained-baseline ! h264parse ! queue ! mux. "
        "audiotestsrc num-buffers=1880 samplesperbuffer=1024 ! "
        "audio/x-raw,rate=48000,channels=1 ! audioconvert ! avenc_aac ! aacparse ! queue ! mux. "
        "mp4mux name=mux ! filesink location=" +
        file;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class DeviceListTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        platformPort_ = FreeTcpPort();
        platform_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{BinaryPath("server/velanti-platform"), "--listen", "127.0.0.1",
                                     "--port", std::to_string(platformPort_)},
            kChildEnvironment);
        ASSERT_TRUE(platform_->WaitForOutput("listening", 10s)) << platform_->Output();
        // The window sends a clip as its network stream.
        const std::string clip = workDir_.filePath("clip.mp4").toStdString();
        MakeClip(clip);
        WriteSettings(workDir_.path(), platformPort_, kWindowId, "file://" + clip);
        MakeWindow();
        static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->setCurrentIndex(1);
    }

    void TearDown() override {
        WindowFixture::TearDown();
        devices_.clear();
        if (platform_) {
            platform_->Stop();
        }
    }

    void StartDevice(const char* id) {
        auto device = std::make_unique<ChildProcess>(
            std::vector<std::string>{BinaryPath("tools/device/velanti-device"), "serve", "--id", id,
                                     "--platform", "127.0.0.1:" + std::to_string(platformPort_)},
            kChildEnvironment);
        ASSERT_TRUE(device->WaitForOutput("link up", 10s)) << device->Output();
        devices_[id] = std::move(device);
    }

    CButtonListCtrl* List() const {
        return static_cast<CButtonListCtrl*>(window_->Control(IDC_DEVICE_LIST));
    }
    int RowOf(const char* id) const {
        for (int row = 0; row < List()->RowCount(); ++row) {
            if (List()->RowId(row) == QString::fromUtf8(id)) {
                return row;
            }
        }
        return -1;
    }
    bool LogHas(const QString& text, int timeoutMs = 20000) {
        return WaitUntil([&] { return LogText().contains(text); }, timeoutMs);
    }
    // A left click where the user sees the row's button, through the window system.
    void ClickRow(int row) {
        const QPoint at = List()->viewport()->mapTo(window_.get(), List()->HitRect(row).center());
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, at);
    }

    int platformPort_ = 0;
    std::unique_ptr<ChildProcess> platform_;
    std::map<std::string, std::unique_ptr<ChildProcess>> devices_;
};

TEST_F(DeviceListTest, APressDuringARefreshCallsThePressedDeviceAndTheListChangesInPlace) {
    for (const char* id : {kDeviceA, kDeviceB, kDeviceC}) {
        StartDevice(id);
    }
    window_->OnStartButton();
    ASSERT_TRUE(LogHas(QString::fromUtf8("连接平台成功."))) << LogText().toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] { return RowOf(kDeviceA) >= 0 && RowOf(kDeviceB) >= 0 && RowOf(kDeviceC) >= 0; },
        15000));
    // Let the login's refresh round grow old enough that the refresh below closes it (removing
    // the rows it did not list) instead of joining it; the rows must stay either way.
    QTest::qWait(3000);

    List()->selectRow(RowOf(kDeviceC));
    std::map<std::string, QPointer<CListButton>> buttons;
    for (const char* id : {kDeviceA, kDeviceB, kDeviceC}) {
        buttons[id] = List()->RowButton(RowOf(id));
    }

    // The refresh asks the platform and returns; the answer is still on its way when the user
    // presses B's row.
    WindowMessageEvent refresh(WM_REFRESH_DEVICE_LIST);
    QCoreApplication::sendEvent(window_.get(), &refresh);
    ASSERT_GE(RowOf(kDeviceB), 0) << "the rows stay while the list is refreshed";
    ClickRow(RowOf(kDeviceB));
    const QString calledB = QString::fromUtf8("呼叫设备[%1]...").arg(kDeviceB);
    EXPECT_TRUE(LogText().contains(calledB)) << LogText().toStdString();
    ASSERT_TRUE(devices_[kDeviceB]->WaitForOutput(" connected, ", 20s))
        << devices_[kDeviceB]->Output();
    EXPECT_EQ(LogText().count(QString::fromUtf8("呼叫设备[")), 1) << LogText().toStdString();

    // A goes offline and D comes online: the list follows within two refreshes, and the rows that
    // stay keep their buttons, the selection and B's "挂断".
    devices_.erase(kDeviceA);
    StartDevice(kDeviceD);
    ASSERT_TRUE(WaitUntil([&] { return RowOf(kDeviceA) < 0 && RowOf(kDeviceD) >= 0; }, 20000))
        << List()->RowCount();
    EXPECT_TRUE(buttons[kDeviceA].isNull());
    for (const char* id : {kDeviceB, kDeviceC}) {
        ASSERT_GE(RowOf(id), 0) << id;
        EXPECT_EQ(List()->RowButton(RowOf(id)), buttons[id].data()) << id;
    }
    EXPECT_EQ(List()->RowCaption(RowOf(kDeviceB)), QString::fromUtf8("挂断"));
    EXPECT_EQ(List()->RowButton(RowOf(kDeviceB))->Caption(), QString::fromUtf8("挂断"));
    EXPECT_EQ(List()->RowCaption(RowOf(kDeviceD)), QString::fromUtf8("呼叫"));
    const QModelIndexList selected = List()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), RowOf(kDeviceC));

    // A press on B's row again ends the call: every row shows "呼叫".
    ClickRow(RowOf(kDeviceB));
    EXPECT_TRUE(LogHas(QString::fromUtf8("已关闭对端音视频.")));
    for (int row = 0; row < List()->RowCount(); ++row) {
        EXPECT_EQ(List()->RowCaption(row), QString::fromUtf8("呼叫")) << row;
    }
}

} // namespace
} // namespace velanti::app::testing

int main(int argc, char** argv) {
    return velanti::app::testing::RunWindowTests(argc, argv);
}

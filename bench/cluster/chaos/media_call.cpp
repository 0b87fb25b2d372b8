#include "media_call.h"

#include <sstream>
#include <vector>

namespace velanti::platform::chaos {

using velanti::testing::ChildProcess;
using velanti::testing::FieldValue;
using namespace std::chrono_literals;

namespace {

// Candidates on loopback only, as every address of the run.
const std::vector<std::string> kLoopbackOnly = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                "VELANTI_LAN_BIND_ADDRESS=127.0.0.1"};

std::unique_ptr<ChildProcess> Device(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return std::make_unique<ChildProcess>(args, kLoopbackOnly);
}

} // namespace

MediaCall::MediaCall(const std::string& deviceProgram, int proxyPort, const std::string& deviceId,
                     int seconds) {
    const std::string platform = "127.0.0.1:" + std::to_string(proxyPort);
    device_.process = Device(deviceProgram, {"serve", "--id", deviceId, "--platform", platform,
                                             "--stats", "--duration", std::to_string(seconds)});
    device_.process->WaitForOutput("link up", 15s);
    caller_.process = Device(deviceProgram, {"call", deviceId, "--platform", platform, "--stats",
                                             "--duration", std::to_string(seconds)});
    sampler_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                Sample(device_);
                Sample(caller_);
            }
            std::this_thread::sleep_for(500ms);
        }
    });
}

MediaCall::~MediaCall() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    sampler_.join();
    caller_.process->Stop();
    device_.process->Stop();
}

bool MediaCall::WaitConnected(std::chrono::seconds within) {
    return caller_.process->WaitForOutput("connected, direct path", within);
}

bool MediaCall::BothRunning() {
    return caller_.process->Running() && device_.process->Running();
}

void MediaCall::Sample(Side& side) {
    std::string text = side.process->Output();
    // The last line may still be being written.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream lines(text);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("stats ", 0) != 0)
            continue;
        if (index++ < side.linesSeen)
            continue;
        const long long frames = FieldValue(line, "video_received_frames");
        ++side.window.seconds;
        // Before the first frame the call is still being set up; from then on the count grows
        // every second unless the media noticed something.
        if (side.lastFrames > 0 && frames <= side.lastFrames)
            ++side.window.stalledSeconds;
        if (frames > side.lastFrames) {
            side.window.frames += frames - side.lastFrames;
            side.lastFrames = frames;
        }
    }
    side.linesSeen = index;
}

std::pair<MediaWindow, MediaWindow> MediaCall::TakeWindow() {
    std::lock_guard lock(mutex_);
    Sample(device_);
    Sample(caller_);
    return {std::exchange(caller_.window, {}), std::exchange(device_.window, {})};
}

} // namespace velanti::platform::chaos

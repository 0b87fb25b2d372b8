// Files and RTSP streams: access units as carried, key flags, media information, G.711 audio,
// retry after a drop, and URLs that cannot be opened.
#include "frame_collector.h"
#include "media_files.h"
#include "nal_units.h"
#include "pullway.h"
#include "rtsp_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>

using namespace pullway::testing;
using namespace std::chrono_literals;

namespace {

// Each test pulls with audio converted to μ-law at 8000 Hz mono. gst_init comes first because the
// test servers and media files are built with GStreamer.
class StreamPull : public ::testing::Test {
protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        ASSERT_EQ(Pullway_Init(&stream_, 0), 0);
        Pullway_SetAudioEnable(stream_, 1);
        Pullway_SetAudioOutFormat(stream_, PULLWAY_CODEC_PCM_MULAW, 8000, 1);
        Pullway_SetCallback(stream_, &FrameCollector::Callback);
    }
    void TearDown() override { Pullway_Deinit(stream_); }

    bool Open(const std::string& url) {
        // Reports only whether the open call was accepted; frames come later through the callback
        // into frames_.
        return Pullway_OpenStream(stream_, url.c_str(), 1, &frames_, 300, 20, 1) == 0;
    }

    // Checks what every pulled stream must satisfy: media information before the first frame,
    // a key frame with parameter sets first, G.711 packets of 20 ms with 20 ms time steps.
    void ExpectWellFormed(int videoCodec) {
        // One snapshot keeps every check on the same list while frames keep arriving.
        const auto all = frames_.Snapshot();
        ASSERT_FALSE(all.empty());
        ASSERT_EQ(all.front().kind, PULLWAY_KIND_MEDIA_INFO);
        const StreamMediaInfo& media = all.front().media;
        EXPECT_EQ(media.videoCodec, videoCodec);
        EXPECT_EQ(media.audioCodec, PULLWAY_CODEC_PCM_MULAW);
        EXPECT_EQ(media.audioSampleRate, 8000);
        EXPECT_EQ(media.audioChannels, 1);
        EXPECT_EQ(media.audioBitsPerSample, 8);

        const ReceivedFrame* firstVideo = nullptr;
        double lastAudio = -1;
        size_t keys = 0, audioSteps = 0, evenSteps = 0;
        for (const auto& f : all) {
            if (f.kind == PULLWAY_KIND_VIDEO) {
                EXPECT_EQ(f.info.codec, videoCodec);
                EXPECT_EQ(f.info.width, 320);
                EXPECT_EQ(f.info.height, 240);
                EXPECT_GT(f.info.length, 0u);
                // Start codes are looked for only in the first 64 bytes the collector keeps.
                ASSERT_FALSE(NalOffsets(f.head).empty()) << "Annex-B start codes";
                keys += f.info.frameType == 1;
                if (!firstVideo)
                    firstVideo = &f;
            } else if (f.kind == PULLWAY_KIND_AUDIO) {
                EXPECT_EQ(f.info.codec, PULLWAY_CODEC_PCM_MULAW);
                // 160 bytes is 20 ms of 8000 Hz, one-byte, mono samples: 8000 × 0.020 = 160.
                EXPECT_EQ(f.info.length, 160u);
                const double t = f.info.timestampSec + f.info.timestampUsec / 1e6;
                // Steps are counted from the second packet on. The 95 % check below is done in
                // integers, so with no steps 0 ≥ 0 passes, and 96 even steps of 100 pass while 94
                // fail.
                if (lastAudio >= 0) {
                    ++audioSteps;
                    // A step within 1 ms of 20 ms counts as even: 20.4 ms counts, 21.5 ms does
                    // not.
                    evenSteps += std::abs(t - lastAudio - 0.020) < 0.001;
                }
                lastAudio = t;
            }
        }
        // Packets follow each other by 20 ms; only a resynchronisation after a large network
        // delay may break the rhythm once in a while.
        EXPECT_GE(evenSteps * 100, audioSteps * 95) << evenSteps << " of " << audioSteps;
        // This is asserted before the dereference below.
        ASSERT_NE(firstVideo, nullptr);
        EXPECT_EQ(firstVideo->info.frameType, 1);
        // H.264 needs an SPS found at a start code in the head; H.265 needs a VPS, NAL type 32.
        if (videoCodec == PULLWAY_CODEC_H264)
            EXPECT_EQ(H264Profile(firstVideo->head).first >= 0, true) << "SPS in the key frame";
        else
            EXPECT_TRUE(HasH265ParameterSets(firstVideo->head)) << "VPS in the key frame";
        EXPECT_GE(keys, 2u) << "key frames every 30 pictures";
    }

    PullwayStream* stream_ = nullptr;
    FrameCollector frames_;
};

// Counts for a failure message.
std::string Counts(FrameCollector& frames) {
    const auto f = frames.Snapshot();
    return "info " + std::to_string(FrameCollector::CountKind(f, PULLWAY_KIND_MEDIA_INFO)) +
           ", video " + std::to_string(FrameCollector::CountKind(f, PULLWAY_KIND_VIDEO)) +
           ", audio " + std::to_string(FrameCollector::CountKind(f, PULLWAY_KIND_AUDIO));
}

// True once both kinds have reached their counts; a count of zero lets that kind be absent.
bool Enough(const std::vector<ReceivedFrame>& f, size_t video, size_t audio) {
    return FrameCollector::CountKind(f, PULLWAY_KIND_VIDEO) >= video &&
           FrameCollector::CountKind(f, PULLWAY_KIND_AUDIO) >= audio;
}

struct FileCase {
    const char* encoder;
    int codec;
};

// Keeps the test names that ctest shows free of pointer values.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.encoder;
}

// Reuses the pull fixture, adding the encoder and the expected codec as the parameter.
class FilePull : public StreamPull, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FilePull, DeliversTheFilesAccessUnitsAndMulawAudio) {
    TempDir dir;
    // MakeTestMp4 returns an empty path when it could not make the file.
    const std::string path = MakeTestMp4(dir.Path(), GetParam().encoder, 2);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(Open("file://" + path));
    // 2 s: 60 pictures and 100 audio packets (the AAC encoder's priming may trim a few).
    ASSERT_TRUE(frames_.WaitFor([](const auto& f) { return Enough(f, 60, 90); }, 20s))
        << Counts(frames_);
    ExpectWellFormed(GetParam().codec);
}

// Names the instances after the encoder, e.g.
// Codecs/FilePull.DeliversTheFilesAccessUnitsAndMulawAudio/x264enc.
INSTANTIATE_TEST_SUITE_P(Codecs, FilePull,
                         ::testing::Values(FileCase{"x264enc", PULLWAY_CODEC_H264},
                                           FileCase{"x265enc", PULLWAY_CODEC_H265}),
                         [](const auto& info) { return std::string(info.param.encoder); });

// Sends a 320×240, 30 fps test picture with a key frame at most every 30 pictures and parameter
// sets resent with every key frame (config-interval=-1), plus 8000 Hz mono μ-law audio. pay0 and
// pay1 name the two RTP streams the server offers.
const char* kRtspLaunch =
    "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
    "x264enc tune=zerolatency key-int-max=30 ! rtph264pay name=pay0 pt=96 config-interval=-1 "
    "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
    "rtppcmupay name=pay1 pt=0 )";

TEST_F(StreamPull, RtspStreamDeliversAccessUnitsAndMulawAudio) {
    RtspServer server(kRtspLaunch);
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(Open(server.Url()));
    // 60 pictures take 2 s; 50 audio packets take 1 s.
    ASSERT_TRUE(frames_.WaitFor([](const auto& f) { return Enough(f, 60, 50); }, 20s))
        << Counts(frames_);
    ExpectWellFormed(PULLWAY_CODEC_H264);
}

TEST_F(StreamPull, DroppedRtspStreamIsOpenedAgain) {
    RtspServer server(kRtspLaunch);
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(Open(server.Url()));
    ASSERT_TRUE(frames_.WaitFor([](const auto& f) { return Enough(f, 10, 0); }, 20s));
    // After the drop the client must reconnect by itself.
    server.DropClients();
    // A second media information marks the new session; frames follow it again.
    ASSERT_TRUE(frames_.WaitFor(
        [](const auto& f) {
            // Counts only video frames after the second media information, so frames from the
            // first session do not count.
            size_t infos = 0, after = 0;
            for (const auto& x : f) {
                infos += x.kind == PULLWAY_KIND_MEDIA_INFO;
                after += infos >= 2 && x.kind == PULLWAY_KIND_VIDEO;
            }
            return after >= 10;
        },
        20s));
}

// A port on 127.0.0.1 with nothing listening on it.
int ClosedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port; closing the socket leaves that
    // port with nothing listening.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(StreamPull, UnopenableUrlsYieldNoFrames) {
    const std::string port = std::to_string(ClosedPort());
    TempDir dir;
    const std::string garbage = dir.Path() + "/garbage.mp4";
    FILE* f = fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("this is not a media file at all", f);
    fclose(f);
    // The list holds a refused RTSP connection, a refused HTTP connection, a missing file, a file
    // of plain text and an unknown scheme.
    const std::vector<std::string> urls = {
        "rtsp://127.0.0.1:" + port + "/test", "http://127.0.0.1:" + port + "/a.mp4",
        "file:///nonexistent/velanti.mp4", "file://" + garbage, "nonsense://x"};
    for (const std::string& url : urls) {
        FrameCollector frames;
        PullwayStream* stream = nullptr;
        ASSERT_EQ(Pullway_Init(&stream, 0), 0);
        Pullway_SetCallback(stream, &FrameCollector::Callback);
        // Its result is not checked; only the absence of frames is.
        Pullway_OpenStream(stream, url.c_str(), 1, &frames, 100, 20, 1);
        // Long enough for several retries of the network URLs.
        std::this_thread::sleep_for(600ms);
        Pullway_Deinit(stream);
        // Even the media information must not arrive.
        EXPECT_EQ(frames.Count(), 0u) << url;
    }
}

} // namespace

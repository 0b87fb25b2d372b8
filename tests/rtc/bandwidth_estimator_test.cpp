// The bandwidth estimator on recorded feedback: a sender of 30 frames a second goes through a
// bottleneck (a FIFO queue served at the link's rate, tail drop beyond 400 ms of queue, optional
// random loss) and gets transport-wide feedback every 100 ms, as a receiver would send it. The
// receiver's clock has its own origin, as on a real path.
#include "congestion/bandwidth_estimator.h"
#include "congestion/target_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace velanti::rtc::testing {
namespace {

using congestion::BandwidthEstimator;
using congestion::PacketResult;
using congestion::TargetReports;

constexpr int64_t kFrameUs = 33333;
constexpr int64_t kFeedbackUs = 100000;
constexpr int64_t kPropagationUs = 20000;
constexpr int64_t kMaxQueueUs = 400000;
constexpr int64_t kReceiverClockOffsetUs = 987'654'321;
constexpr uint32_t kPacketBytes = 1200;

// What the path does at a given time (the scenario may change it half-way).
struct PathState {
    double capacityBps;
    double lossFraction; // random loss before the queue
    int64_t maxQueueUs = kMaxQueueUs;
};

struct Trace {
    std::vector<double> targets; // one per feedback, in order
    std::vector<double> sent;    // the sender's rate per feedback
    double maxQueueUs = 0;
};

// What an encoder set to a rate actually produces.
using Encoder = std::function<double(double settingBps)>;

double FillsItsRate(double settingBps) {
    return settingBps;
}

// Drives the sender and the path for `durationUs`. follow: the sender sets its encoder to each
// target (clamped to its start rate), as velanti-device does; otherwise it keeps its start rate.
Trace Simulate(double startBps, bool follow, int64_t durationUs,
               const std::function<PathState(int64_t)>& path, BandwidthEstimator& estimator,
               const Encoder& encoder = FillsItsRate) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    struct Sent {
        int64_t sendUs;
        int64_t arrivalUs; // -1 lost
        uint32_t size;
    };
    std::vector<Sent> packets;
    size_t reported = 0;
    double setting = startBps;
    double linkFreeUs = 0;
    Trace run;
    int64_t nextFeedback = kFeedbackUs;
    for (int64_t now = 0; now < durationUs; now += kFrameUs) {
        const PathState state = path(now);
        const double rate = encoder(setting);
        const uint32_t frameBytes = uint32_t(rate / 8.0 * double(kFrameUs) / 1e6);
        for (uint32_t left = frameBytes, i = 0; left > 0; ++i) {
            const uint32_t size = std::min(left, kPacketBytes);
            left -= size;
            const int64_t sendUs = now + i * 100;
            Sent packet{sendUs, -1, size};
            if (chance(random) >= state.lossFraction) {
                const double start = std::max(double(sendUs), linkFreeUs);
                if (start - double(sendUs) <= double(state.maxQueueUs)) {
                    linkFreeUs = start + double(size) * 8.0 * 1e6 / state.capacityBps;
                    packet.arrivalUs = int64_t(linkFreeUs) + kPropagationUs;
                    run.maxQueueUs = std::max(run.maxQueueUs, start - double(sendUs));
                }
            }
            packets.push_back(packet);
        }
        while (nextFeedback <= now) {
            // The receiver reports up to the last packet that has arrived; earlier ones that
            // have not are lost.
            size_t last = reported;
            for (size_t i = reported; i < packets.size(); ++i)
                if (packets[i].arrivalUs >= 0 && packets[i].arrivalUs <= nextFeedback)
                    last = i + 1;
            std::vector<PacketResult> feedback;
            for (size_t i = reported; i < last; ++i) {
                const Sent& p = packets[i];
                feedback.push_back({p.sendUs,
                                    p.arrivalUs < 0 ? -1 : p.arrivalUs + kReceiverClockOffsetUs,
                                    p.size});
            }
            reported = last;
            estimator.OnFeedback(feedback, nextFeedback + kPropagationUs);
            run.targets.push_back(estimator.TargetBps());
            run.sent.push_back(encoder(setting));
            if (follow && estimator.HasEstimate())
                setting = std::min(estimator.TargetBps(), startBps);
            nextFeedback += kFeedbackUs;
        }
    }
    return run;
}

double At(const std::vector<double>& series, int64_t us) {
    return series.at(std::min(size_t(us / kFeedbackUs), series.size()) - 1);
}

PathState Clean(int64_t) {
    return {20e6, 0.0};
}

TEST(BandwidthEstimator, CleanPathKeepsTheTargetAtOrAboveTheSendingRate) {
    BandwidthEstimator estimator;
    const Trace run = Simulate(1.5e6, false, 10'000'000, Clean, estimator);
    ASSERT_TRUE(estimator.HasEstimate());
    for (int64_t t = 2'000'000; t <= 10'000'000; t += 500'000)
        EXPECT_GE(At(run.targets, t), 1.5e6) << "at " << t / 1000 << " ms";
    // Bounded by what the receiver got: an application that sends less cannot make it run away.
    EXPECT_LE(estimator.TargetBps(), 1.5 * 1.5e6 * 1.05);
    EXPECT_DOUBLE_EQ(estimator.LossFraction(), 0.0);
}

TEST(BandwidthEstimator, RisingDelayBelowTheSendingRateBringsTheTargetUnderTheCapacity) {
    BandwidthEstimator estimator;
    const Trace run = Simulate(
        1.5e6, false, 4'000'000,
        [](int64_t) {
            return PathState{500e3, 0.0};
        },
        estimator);
    EXPECT_EQ(estimator.CurrentUsage(), congestion::Usage::Overuse);
    EXPECT_LT(At(run.targets, 2'000'000), 500e3);
    EXPECT_GT(At(run.targets, 2'000'000), 200e3) << "a decrease goes to 85 % of the received rate";
}

// The cases the closed loop must handle: a cap from the start, a cap that appears mid-call, and a
// cap that goes away (recovery, at the controller's 8 % a second). "Within the capacity" allows
// what a queue lets a sender run above the link's rate before the delay shows: after the
// 1.5 Mbit/s start has filled a 300 kbit/s link's queue, the detector's threshold has risen with
// it, and the additive probe (a packet per response time) passes the capacity by up to a quarter
// for a second or so before it is caught.
struct LoopCase {
    const char* name;
    double startBps;
    std::function<PathState(int64_t)> path;
    int64_t checkAtUs;
    double minBps;
    double maxBps;
};

class ClosedLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ClosedLoop, SenderFollowingTheTargetSettlesWithinTheCapacity) {
    const LoopCase& c = GetParam();
    BandwidthEstimator estimator;
    const Trace run = Simulate(c.startBps, true, c.checkAtUs + 3'000'000, c.path, estimator);
    // Settled: every target from the check time on stays within the band.
    for (int64_t t = c.checkAtUs; t < c.checkAtUs + 3'000'000; t += kFeedbackUs) {
        EXPECT_GE(At(run.sent, t), c.minBps) << "at " << t / 1000 << " ms";
        EXPECT_LE(At(run.sent, t), c.maxBps) << "at " << t / 1000 << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, ClosedLoop,
    ::testing::Values(LoopCase{"Cap300kFromTheStart", 1.5e6,
                               [](int64_t) {
                                   return PathState{300e3, 0.0};
                               },
                               5'000'000, 120e3, 380e3},
                      // A token bucket's short queue (100 ms, like bench/net's caps) drops most
                      // of the 1.5 Mbit/s start: the loss that start caused must not go on
                      // cutting the target after it has come down.
                      LoopCase{"Cap300kShortQueue", 1.5e6,
                               [](int64_t) {
                                   return PathState{300e3, 0.0, 100'000};
                               },
                               4'000'000, 200e3, 380e3},
                      LoopCase{"Cap500kAfterFiveSeconds", 1.5e6,
                               [](int64_t t) {
                                   return PathState{t < 5'000'000 ? 20e6 : 500e3, 0.0};
                               },
                               10'000'000, 200e3, 550e3},
                      LoopCase{"RecoveryAfterTheCapIsLifted", 1.5e6,
                               [](int64_t t) {
                                   return PathState{t < 4'000'000 ? 300e3 : 20e6, 0.0};
                               },
                               24'000'000, 0.9e6, 1.5e6}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// A cap as a token bucket (tc's tbf: a burst passes at once, then the rate; a short queue of
// 100 ms beyond the burst, then drops) shared by audio at a constant 80 kbit/s and video that
// starts at 1.5 Mbit/s with a key frame of eight frames' size every 2 s. Feedback comes with
// every frame, as rtpbin sends it. The sender gives the video what the target leaves after
// audio, as velanti-device does. The target is the whole: it must settle near the cap, neither
// stacking decreases while the start's queue drains nor starving the video.
struct BucketCase {
    const char* name;
    double capBps;
};

class TokenBucket : public ::testing::TestWithParam<BucketCase> {};

TEST_P(TokenBucket, CapReachedFromAHighStartSettlesNearTheCap) {
    const double cap = GetParam().capBps;
    constexpr double kStartBps = 1.5e6;
    constexpr double kAudioBps = 80e3;
    constexpr uint32_t kAudioBytes = 200;
    constexpr int64_t kAudioUs = 20000;
    constexpr double kBurstBytes = 4000;
    const double limitBytes = cap / 8.0 * 0.1 + kBurstBytes;
    BandwidthEstimator estimator;
    std::vector<PacketResult> unreported;
    double backlogBytes = 0; // queued beyond the burst, draining at the cap
    int64_t backlogAtUs = 0;
    auto send = [&](int64_t atUs, uint32_t size) {
        backlogBytes = std::max(0.0, backlogBytes - cap / 8.0 * double(atUs - backlogAtUs) / 1e6);
        backlogAtUs = atUs;
        if (backlogBytes + size > limitBytes) {
            unreported.push_back({atUs, -1, size});
            return;
        }
        backlogBytes += size;
        const double waitUs = std::max(0.0, backlogBytes - kBurstBytes) * 8.0 * 1e6 / cap;
        unreported.push_back(
            {atUs, atUs + int64_t(waitUs) + kPropagationUs + kReceiverClockOffsetUs, size});
    };
    double videoBps = kStartBps;
    int64_t nextAudioUs = 0;
    std::vector<double> targets; // one per frame from 6 s on
    for (int64_t now = 0, frame = 0; now < 20'000'000; now += kFrameUs, ++frame) {
        for (; nextAudioUs <= now; nextAudioUs += kAudioUs)
            send(nextAudioUs, kAudioBytes);
        const double frameBits = videoBps * double(kFrameUs) / 1e6 * (frame % 60 == 0 ? 8 : 1);
        for (uint32_t left = uint32_t(frameBits / 8), i = 0; left > 0; ++i) {
            const uint32_t size = std::min(left, kPacketBytes);
            left -= size;
            send(now + 50 * i, size);
        }
        // Feedback on what has arrived by the end of this frame interval.
        const int64_t reportAt = now + kFrameUs + kReceiverClockOffsetUs;
        std::vector<PacketResult> feedback;
        size_t kept = 0;
        for (const PacketResult& p : unreported) {
            if (p.arrivalUs <= reportAt)
                feedback.push_back(p);
            else
                unreported[kept++] = p;
        }
        unreported.resize(kept);
        std::sort(feedback.begin(), feedback.end(),
                  [](const PacketResult& a, const PacketResult& b) { return a.sendUs < b.sendUs; });
        estimator.OnFeedback(feedback, now + kFrameUs + kPropagationUs);
        if (estimator.HasEstimate())
            videoBps = std::clamp(estimator.TargetBps() - kAudioBps, 50e3, kStartBps);
        if (now >= 6'000'000)
            targets.push_back(estimator.TargetBps());
    }
    double sum = 0;
    for (double target : targets) {
        sum += target;
        EXPECT_GE(target, 0.6 * cap) << "the video starves";
        EXPECT_LE(target, 1.6 * cap) << "the bound: 1.5 times what arrives";
    }
    // Above the cap for a while after each probe: the bucket drops the excess, and the loss
    // controller takes it back at its pace.
    const double mean = sum / double(targets.size());
    EXPECT_GE(mean, 0.8 * cap);
    EXPECT_LE(mean, 1.3 * cap);
}

INSTANTIATE_TEST_SUITE_P(Caps, TokenBucket,
                         ::testing::Values(BucketCase{"Cap300k", 300e3},
                                           BucketCase{"Cap500k", 500e3}),
                         [](const ::testing::TestParamInfo<BucketCase>& info) {
                             return std::string(info.param.name);
                         });

// Random loss on a link with room to spare: the loss-based controller alone decides.
struct LossCase {
    const char* name;
    double loss;
    bool lowers; // the target ends below the sending rate
};

class RandomLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(RandomLoss, OnlyHeavyLossLowersTheTarget) {
    const LossCase& c = GetParam();
    BandwidthEstimator estimator;
    const Trace run = Simulate(
        1e6, false, 6'000'000,
        [&](int64_t) {
            return PathState{20e6, c.loss};
        },
        estimator);
    EXPECT_NEAR(estimator.LossFraction(), c.loss, 0.05);
    if (c.lowers)
        EXPECT_LT(estimator.TargetBps(), 0.8e6);
    else
        EXPECT_GE(estimator.TargetBps(), 1e6);
}

INSTANTIATE_TEST_SUITE_P(Loss, RandomLoss,
                         ::testing::Values(LossCase{"None", 0.0, false},
                                           LossCase{"OnePercent", 0.01, false},
                                           LossCase{"TwentyPercent", 0.20, true}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BandwidthEstimator, LossBurstLowersTheTargetAndItRecoversAfterwards) {
    BandwidthEstimator estimator;
    auto burst = [](int64_t t) {
        return PathState{20e6, t >= 3'000'000 && t < 6'000'000 ? 0.3 : 0.0};
    };
    const Trace run = Simulate(1e6, true, 20'000'000, burst, estimator);
    const double before = At(run.targets, 3'000'000);
    const double during = At(run.targets, 6'000'000);
    EXPECT_LT(during, 0.7 * std::min(before, 1e6));
    EXPECT_GT(At(run.targets, 20'000'000), 1.5 * during) << "the rate comes back once loss ends";
}

// An encoder that cannot fill its rate (a simple picture) sends well under the target. The
// receiver then gets little, and were that allowed to bound the target, each lower target would
// lower the encoder's output in turn until the call sat at the minimum. Application-limited, the
// target holds near what the encoder was set up with, and does not climb on an unused path.
struct LimitedCase {
    const char* name;
    Encoder encoder;
    double minBps; // the lowest target allowed after the first estimate
};

class AppLimited : public ::testing::TestWithParam<LimitedCase> {};

TEST_P(AppLimited, AnEncoderUnderItsRateKeepsTheTarget) {
    const LimitedCase& c = GetParam();
    BandwidthEstimator estimator;
    const Trace run = Simulate(1.5e6, true, 20'000'000, Clean, estimator, c.encoder);
    ASSERT_TRUE(estimator.HasEstimate());
    EXPECT_TRUE(estimator.AppLimited());
    double maxSent = 0;
    for (double sent : run.sent)
        maxSent = std::max(maxSent, sent);
    for (int64_t t = 1'000'000; t <= 20'000'000; t += 500'000) {
        EXPECT_GE(At(run.targets, t), c.minBps) << "at " << t / 1000 << " ms";
        EXPECT_LE(At(run.targets, t), 1.5 * maxSent * 1.05) << "at " << t / 1000 << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, AppLimited,
    ::testing::Values(
        LimitedCase{"HalfOfItsSetting", [](double setting) { return 0.5 * setting; }, 600e3},
        // The test pattern's ball on a flat background: 158 kbit/s at most.
        LimitedCase{"FlatPicture", [](double setting) { return std::min(0.6 * setting, 158e3); },
                    150e3}),
    [](const ::testing::TestParamInfo<LimitedCase>& info) { return std::string(info.param.name); });

TEST(BandwidthEstimator, AppLimitedSenderStillBacksOffFromACap) {
    BandwidthEstimator estimator;
    const Trace run = Simulate(
        1.5e6, true, 10'000'000,
        [](int64_t t) {
            return PathState{t < 4'000'000 ? 20e6 : 200e3, 0.0};
        },
        estimator, [](double setting) { return 0.5 * setting; });
    EXPECT_LT(At(run.targets, 10'000'000), 400e3) << "over-use lowers the target all the same";
}

// After a decrease the queue drains for a while and the detector keeps seeing over-use, its
// estimate falling: the rate holds. A queue still growing a response time later (the decrease
// was not enough) asks for another decrease.
TEST(RateController, HoldsWhileTheQueueDrainsAfterADecrease) {
    using congestion::RateController;
    using congestion::Usage;
    constexpr int64_t kRttUs = 20000;
    RateController rate(1.5e6);
    rate.Update(Usage::Overuse, true, 300e3, 1'000'000, kRttUs);
    EXPECT_DOUBLE_EQ(rate.EstimateBps(), 0.85 * 300e3);
    double received = 300e3;
    for (int64_t t = 1'050'000; t <= 2'000'000; t += 50'000) {
        received *= 0.97; // the sender has slowed down; the queue empties
        rate.Update(Usage::Overuse, false, received, t, kRttUs);
        EXPECT_EQ(rate.CurrentState(), RateController::State::Hold) << "at " << t / 1000 << " ms";
    }
    EXPECT_DOUBLE_EQ(rate.EstimateBps(), 0.85 * 300e3);
    rate.Update(Usage::Overuse, true, 240e3, 2'050'000, kRttUs);
    EXPECT_DOUBLE_EQ(rate.EstimateBps(), 0.85 * 240e3);
}

struct ReportStep {
    int64_t atUs;
    double bps;
    bool reported;
};

TEST(TargetReports, OnlyRealChangesAFewTimesASecond) {
    const ReportStep steps[] = {
        {0, 0, false},               // no target yet
        {10'000, 1'000'000, true},   // the first one
        {400'000, 1'050'000, false}, // 5 %: noise
        {500'000, 900'000, true},    // 10 % down
        {600'000, 500'000, false},   // too soon after the last report
        {750'000, 500'000, true},    // the gap has passed
        {2'000'000, 520'000, false},
    };
    TargetReports reports;
    for (const ReportStep& step : steps)
        EXPECT_EQ(reports.ShouldReport(step.bps, step.atUs), step.reported)
            << "at " << step.atUs / 1000 << " ms, " << step.bps;
    EXPECT_DOUBLE_EQ(reports.LastReportedBps(), 500'000);
}

} // namespace
} // namespace velanti::rtc::testing

// Caller identities when the kernel's random source misbehaves: interrupted reads are retried,
// any other failure ends the attempt, and a call that gets no identity is left unanswered.
#include "ice_config.h"
#include "random_identity.h"
#include "record.h"
#include "registry.h"
#include "router.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velanti::platform::testing {
namespace {

// What the stand-in for getrandom answers, call after call: bytes given, or -1 with an errno.
struct Answer {
    // The number of bytes to hand out, or -1 to fail with error set as errno.
    ssize_t result;
    int error = 0;
};
// These are globals because the random source is passed as a plain function pointer, which cannot
// capture state; Play resets both before each use.
std::vector<Answer> script;
std::size_t calls = 0;

ssize_t Scripted(void* buffer, std::size_t length, unsigned int) {
    // Calls beyond the script fail with ENOSYS, so a reader that keeps calling stops instead of
    // reading past the script.
    const Answer a = calls < script.size() ? script[calls] : Answer{-1, ENOSYS};
    ++calls;
    if (a.result < 0) {
        errno = a.error;
        return -1;
    }
    // Hands out no more than was asked, filled with 0x5A so the identity's words can be checked.
    const auto n = std::min(length, static_cast<std::size_t>(a.result));
    std::memset(buffer, 0x5A, n);
    return static_cast<ssize_t>(n);
}

void Play(std::vector<Answer> answers) {
    script = std::move(answers);
    calls = 0;
}

TEST(RandomIdentity, RetriesInterruptedReadsAndFailsOnAnythingElse) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        bool made;
        std::size_t calls;
    };
    // Only EINTR leads to a retry of the same read, and a partial read goes on with the rest.
    // EAGAIN, any other error, or a read of zero bytes gives no identity.
    const Case cases[] = {
        {"whole at once", {{16}}, true, 1},
        {"interrupted, then whole", {{-1, EINTR}, {-1, EINTR}, {16}}, true, 3},
        {"in two parts", {{10}, {6}}, true, 2},
        {"no source", {{-1, ENOSYS}}, false, 1},
        {"would block", {{-1, EAGAIN}}, false, 1},
        {"part, then failure", {{10}, {-1, EFAULT}}, false, 2},
        {"nothing given", {{0}}, false, 1},
    };
    for (const auto& c : cases) {
        Play(c.answers);
        const auto id = RandomIdentity(&Scripted);
        EXPECT_EQ(id.has_value(), c.made) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        if (id) {
            EXPECT_EQ(id->words[0], 0x5A5A5A5Au) << c.name;
        }
    }
}

// A connection as the router sees it, keeping what is sent to it.
class RecordingLink : public Link {
public:
    // Keeps every outgoing record in order so that tests can inspect replies.
    void Send(Bytes record) override { sent.push_back(std::move(record)); }
    void Close() override {}
    const std::string& Describe() const override { return name_; }
    std::vector<Bytes> sent;

private:
    std::string name_ = "test";
};

TEST(RandomIdentity, ACallWithoutARandomIdentityIsLeftUnansweredUntilTheSourceWorks) {
    std::string error;
    const auto ice = IceConfig::Make({}, error);
    ASSERT_TRUE(ice) << error;
    Registry registry;
    // The last argument is the random source from which the router draws caller identities, here
    // the scripted one.
    Router router(registry, *ice, std::nullopt, 4, {}, &Scripted);
    RecordingLink device;
    RecordingLink caller;
    const auto deviceId = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
    // The login reply is the only record sent to the device.
    router.OnRecord(device, BuildLogin(deviceId));
    ASSERT_EQ(device.sent.size(), 1u);

    // While the source fails, the call gets no reply and the device gets no connect request.
    Play({{-1, EAGAIN}});
    router.OnRecord(caller, BuildCall(deviceId));
    EXPECT_TRUE(caller.sent.empty());
    EXPECT_EQ(device.sent.size(), 1u) << "no connect request without a caller identity";

    Play({{16}});
    router.OnRecord(caller, BuildCall(deviceId));
    ASSERT_EQ(caller.sent.size(), 1u);
    const Bytes& reply = caller.sent.front();
    ASSERT_EQ(reply.size(), record::kCallReplySize);
    EXPECT_EQ(ReadU32(reply, record::kType), SIG_CALL_REPLY);
    EXPECT_EQ(ReadU32(reply, record::kCallReplyStatus), static_cast<std::uint32_t>(Status::Ok));
    const PeerUuid issued = ReadUuid(reply, record::kCallReplyCaller);
    EXPECT_FALSE(issued.IsZero());
    ASSERT_EQ(device.sent.size(), 2u);
    // The connect request's peer field carries the identity issued to the caller.
    EXPECT_EQ(ReadUuid(device.sent.back(), record::kPeer), issued);
    // The router is told that both links closed before the RecordingLink objects, declared after
    // it, are destroyed.
    router.OnClosed(caller);
    router.OnClosed(device);
}

} // namespace
} // namespace velanti::platform::testing

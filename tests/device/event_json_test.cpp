// The --json lines of velanti-device: key order, null peers, which events carry their payload as
// text, and escaping that keeps every line valid JSON whatever bytes a peer sent.
#include "event_json.h"

#include <velanti_open.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <string>

namespace velanti::device::testing {
namespace {

// Peer string carried by every event built here, except the null-peer case and the escaped-peer
// case.
const char* kPeer = "11223344-5566-7788-99AA-BBCCDDEEFF00";

// Builds an event whose data points into text without copying it, so text must outlive the event
// and must not move before EventJsonLine reads it.
SdkEvent WithText(int type, const std::string& text) {
    SdkEvent event;
    event.peer = kPeer;
    event.type = type;
    event.data = text.data();
    event.size = static_cast<int>(text.size());
    return event;
}

struct Case {
    const char* what;
    std::string payload; // kept alive for the event's data pointer
    SdkEvent event;
    std::string expected;
};

TEST(EventJson, LinesKeepTheirKeysValuesAndEscaping) {
    const std::string peerKey = std::string("\"peer\":\"") + kPeer + "\"";
    // A deque: the events point into the payloads of earlier entries while more are added.
    std::deque<Case> cases;
    // SdkEvent is aggregate-initialised in field order peer, type, info, flag, data, size,
    // frameFlags, timestamp, as the next case spells out in full; a null peer prints as JSON null,
    // and the key order is the same on every line.
    cases.push_back({"instance event: null peer, no data", "",
                     SdkEvent{nullptr, DEVICE_EVENT_LINK_UP},
                     "{\"event\":\"LINK_UP\",\"code\":3,\"peer\":null,\"info\":0,\"flag\":0,"
                     "\"size\":0,\"frameFlags\":0,\"timestamp\":0}"});
    // Each field at its limit: info and timestamp print as unsigned values, while flag and
    // frameFlags keep their negative values.
    cases.push_back({"largest numbers", "",
                     SdkEvent{kPeer, DEVICE_EVENT_AUDIO_FRAME, 4294967295u, -7, nullptr, 2147483647,
                              -1, 18446744073709551615ull},
                     "{\"event\":\"AUDIO_FRAME\",\"code\":33,\"peer\":\"" + std::string(kPeer) +
                         "\",\"info\":4294967295,\"flag\":-7,\"size\":2147483647,"
                         "\"frameFlags\":-1,\"timestamp\":18446744073709551615}"});
    cases.push_back({"a refused call names the called device and the reason code", "",
                     SdkEvent{kPeer, DEVICE_EVENT_ACCESS_DENIED, 403},
                     "{\"event\":\"ACCESS_DENIED\",\"code\":7," + peerKey +
                         ",\"info\":403,\"flag\":0,\"size\":0,\"frameFlags\":0,\"timestamp\":0}"});
    // A type with no name still prints its number under the event name UNKNOWN.
    cases.push_back({"unknown code", "", SdkEvent{kPeer, 999},
                     "{\"event\":\"UNKNOWN\",\"code\":999," + peerKey +
                         ",\"info\":0,\"flag\":0,\"size\":0,\"frameFlags\":0,\"timestamp\":0}"});
    // Builds a text-event case. The size in the expected line is the payload length, and a data
    // key follows only when json is non-empty.
    const auto textCase = [&](const char* what, int type, const char* name, std::string payload,
                              const std::string& json) {
        Case entry{what, std::move(payload), {}, {}};
        entry.expected =
            "{\"event\":\"" + std::string(name) + "\",\"code\":" + std::to_string(type) + "," +
            peerKey + ",\"info\":0,\"flag\":0,\"size\":" + std::to_string(entry.payload.size()) +
            ",\"frameFlags\":0,\"timestamp\":0" + (json.empty() ? "" : ",\"data\":" + json) + "}";
        // The event is filled only after the entry sits in the deque, so its data pointer aims at
        // the stored payload rather than the moved-from local; push_back on a deque leaves earlier
        // elements where they are.
        cases.push_back(std::move(entry));
        cases.back().event = WithText(type, cases.back().payload);
    };
    textCase("SDP line ends", DEVICE_EVENT_SDP_OFFER, "SDP_OFFER", "v=0\r\ns=-\r\n",
             "\"v=0\\r\\ns=-\\r\\n\"");
    textCase("answer", DEVICE_EVENT_SDP_ANSWER, "SDP_ANSWER", "v=0", "\"v=0\"");
    textCase("quote, backslash, tab, slash", DEVICE_EVENT_CUSTOM_DATA, "CUSTOM_DATA",
             "a\"b\\c\td/e", "\"a\\\"b\\\\c\\td/e\"");
    textCase("other control bytes and DEL", DEVICE_EVENT_CUSTOM_DATA, "CUSTOM_DATA",
             std::string("\x01\x07\x1f\x7f", 4), "\"\\u0001\\u0007\\u001f\x7f\"");
    textCase("embedded NUL", DEVICE_EVENT_CUSTOM_DATA, "CUSTOM_DATA", std::string("a\0b", 3),
             "\"a\\u0000b\"");
    textCase("UTF-8 stays as it is", DEVICE_EVENT_CUSTOM_DATA, "CUSTOM_DATA",
             "\xc3\xa9\xe4\xb8\xad", "\"\xc3\xa9\xe4\xb8\xad\"");
    // Each byte that breaks UTF-8, here a stray 0xff and a lead byte cut off at the end, turns
    // into the three UTF-8 bytes of U+FFFD.
    textCase("bytes that are not UTF-8 become U+FFFD", DEVICE_EVENT_CUSTOM_DATA, "CUSTOM_DATA",
             "a\xff"
             "b\xc3",
             "\"a\xef\xbf\xbd"
             "b\xef\xbf\xbd\"");
    // Frame events print their size but never a data key, even with bytes attached.
    textCase("frames never carry data", DEVICE_EVENT_VIDEO_FRAME, "VIDEO_FRAME",
             std::string("\x00\x00\x01", 3), "");
    textCase("empty message: no data", DEVICE_EVENT_CUSTOM_DATA, "CUSTOM_DATA", "", "");

    // Static so that the events built from it keep a valid pointer through the checking loop.
    static const std::string kAbc = "abc";
    SdkEvent negative = WithText(DEVICE_EVENT_CUSTOM_DATA, kAbc);
    // A non-null pointer with size -1: the line reports the size but reads nothing and adds no
    // data key.
    negative.size = -1;
    cases.push_back({"negative size: no data read", "", negative,
                     "{\"event\":\"CUSTOM_DATA\",\"code\":35," + peerKey +
                         ",\"info\":0,\"flag\":0,\"size\":-1,\"frameFlags\":0,\"timestamp\":0}"});
    SdkEvent odd = WithText(DEVICE_EVENT_CUSTOM_DATA, kAbc);
    // Size 0 drops the data key, and the peer string goes through the same escaping as data does.
    odd.size = 0;
    odd.peer = "pe\"er";
    cases.push_back({"peer text escaped", "", odd,
                     "{\"event\":\"CUSTOM_DATA\",\"code\":35,\"peer\":\"pe\\\"er\",\"info\":0,"
                     "\"flag\":0,\"size\":0,\"frameFlags\":0,\"timestamp\":0}"});

    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        const std::string line = EventJsonLine(entry.event);
        EXPECT_EQ(line, entry.expected);
        // Beyond matching the exact text, every line must also parse as JSON.
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
}

} // namespace
} // namespace velanti::device::testing

// The version check end to end: a local server serves the document, the HTTP client fetches it,
// and the reply reaches the window as WM_VERSION_INFO on the window thread; failures and windows
// that are gone get nothing.
#include "common/window_message.h"
#include "version/version_check.h"

#include "document_server.h"
#include "httpfetch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace velanti::app;

namespace {

const std::string kDocument = R"({"version":"Velanti-P2P v1.1.99.1231","url":"https://x"})";

// Stands in for the main window: records the version messages it handles.
class Window : public QObject {
public:
    std::vector<QByteArray> bodies;
    std::vector<QByteArray> logLines; // WM_APPEND_LOG
    bool onOwnThread = true;

protected:
    bool event(QEvent* e) override {
        if (e->type() == static_cast<QEvent::Type>(WM_APPEND_LOG)) {
            logLines.push_back(static_cast<WindowMessageEvent*>(e)->Text());
            return true;
        }
        if (e->type() != static_cast<QEvent::Type>(WM_VERSION_INFO))
            return QObject::event(e);
        onOwnThread = onOwnThread && QThread::currentThread() == thread();
        bodies.push_back(static_cast<WindowMessageEvent*>(e)->Text());
        return true;
    }
};

// Runs the event loop until `done` or 20 seconds (a generous bound for a loaded machine).
bool ProcessEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// A reply callback a test can wait for.
struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;

    static int Callback(void* user, int, const char*) {
        auto* self = static_cast<Probe*>(user);
        std::lock_guard lock(self->mutex);
        self->called = true;
        self->done.notify_all();
        return 0;
    }
    bool Wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(20), [this] { return called; });
    }
};

// A loopback URL on which nothing listens.
std::string RefusedUrl() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
           "/public/win_version.json";
}

class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libFetch_curl_init(), 0); }
    void TearDown() override { libFetch_curl_Deinit(); }
};

TEST_F(VersionCheckTest, ServedDocumentReachesTheWindow) {
    velanti::app::testing::DocumentServer server(kDocument);
    Window window;
    ASSERT_EQ(StartVersionCheck(&window, server.Url("/public/win_version.json").c_str()), 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window.bodies.empty(); }));
    EXPECT_EQ(window.bodies.front().toStdString(), kDocument);
    EXPECT_TRUE(window.onOwnThread);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/public/win_version.json");
    EXPECT_EQ(requests[0].accept, "application/json");
}

TEST_F(VersionCheckTest, ADocumentOverTheReplyLimitIsOnlyLogged) {
    velanti::app::testing::DocumentServer server(kDocument);
    ASSERT_EQ(libFetch_SetReplyLimit(static_cast<int>(kDocument.size()) - 1), 0);
    Window window;
    ASSERT_EQ(StartVersionCheck(&window, server.Url("/public/win_version.json").c_str()), 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window.logLines.empty(); }));
    EXPECT_EQ(window.logLines.front().toStdString(), kTooLargeLine);
    EXPECT_TRUE(window.bodies.empty());
}

TEST_F(VersionCheckTest, NoServerPostsNothing) {
    Window window;
    const std::string url = RefusedUrl();
    ASSERT_EQ(StartVersionCheck(&window, url.c_str()), 0);
    // A second request to the same place shows when the refusal has come back.
    Probe probe;
    ASSERT_EQ(libFetch_Get(url.c_str(), "application/json", &Probe::Callback, &probe, 10), 0);
    ASSERT_TRUE(probe.Wait());
    libFetch_curl_Deinit(); // no callback runs after this
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.bodies.empty());
}

TEST_F(VersionCheckTest, WindowGoneBeforeTheReplyGetsNothing) {
    velanti::app::testing::DocumentServer server(kDocument, /*hold=*/true);
    auto* window = new Window;
    ASSERT_EQ(StartVersionCheck(window, server.Url("/public/win_version.json").c_str()), 0);
    ASSERT_TRUE(server.WaitForRequest(20));
    delete window;
    // The reply now arrives for a window that is gone (ASan reports any use of it).
    server.Release();
    Probe probe;
    ASSERT_EQ(libFetch_Get(server.Url("/after").c_str(), nullptr, &Probe::Callback, &probe, 10), 0);
    ASSERT_TRUE(probe.Wait());
    libFetch_curl_Deinit();
    QCoreApplication::processEvents();

    // A new window still gets its reply.
    ASSERT_EQ(libFetch_curl_init(), 0);
    velanti::app::testing::DocumentServer second(kDocument);
    Window next;
    ASSERT_EQ(StartVersionCheck(&next, second.Url("/public/win_version.json").c_str()), 0);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !next.bodies.empty(); }));
}

TEST(VersionReplyHandler, PostsOnlyUsableBodiesToKnownWindows) {
    Window known;
    // Not started: nothing is fetched, but the window becomes a reply target.
    EXPECT_EQ(StartVersionCheck(&known, "http://127.0.0.1:9/"), -100);
    Window unknown;
    struct Row {
        const char* name;
        void* user;
        int length;
        const char* body;
        std::string posted; // empty: nothing posted
    } rows[] = {
        {"failed request", &known, 0, "", ""},
        {"one byte", &known, 1, "x", ""},
        {"document", &known, 2, "{}", "{}"},
        {"body with a zero byte", &known, 5, "ab\0cd", std::string("ab\0cd", 5)},
        {"window never registered", &unknown, 2, "{}", ""},
        {"no window", nullptr, 2, "{}", ""},
        {"no body", &known, 2, nullptr, ""},
    };
    for (const Row& row : rows) {
        known.bodies.clear();
        unknown.bodies.clear();
        EXPECT_EQ(VersionReplyHandler(row.user, row.length, row.body), 0) << row.name;
        QCoreApplication::processEvents();
        std::vector<QByteArray> all = known.bodies;
        all.insert(all.end(), unknown.bodies.begin(), unknown.bodies.end());
        if (row.posted.empty()) {
            EXPECT_TRUE(all.empty()) << row.name;
        } else {
            ASSERT_EQ(known.bodies.size(), 1u) << row.name;
            EXPECT_EQ(known.bodies[0].toStdString(), row.posted) << row.name;
        }
    }
    EXPECT_EQ(StartVersionCheck(nullptr, "http://127.0.0.1:9/"), -1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

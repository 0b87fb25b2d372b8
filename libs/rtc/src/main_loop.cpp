#include "main_loop.h"

#include <atomic>

namespace velanti::rtc {

namespace {

// A task handed to the loop thread. GLib's own locking orders the hand-off, but GLib is not
// instrumented for the thread checker; the release/acquire pair on `published` states the same
// order in a way it sees, so the task and everything written before posting it are visible.
struct Task {
    explicit Task(std::function<bool()> f) : run(std::move(f)) {
        published.store(true, std::memory_order_release);
    }
    std::function<bool()> run;
    std::atomic<bool> published{false};
};

Task* Published(gpointer data) {
    auto* task = static_cast<Task*>(data);
    (void)task->published.load(std::memory_order_acquire);
    return task;
}

gboolean RunTask(gpointer data) {
    return Published(data)->run() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) {
    delete Published(data);
}

} // namespace

void MainLoop::Start() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

void MainLoop::Stop() {
    if (!loop_)
        return;
    // An idle queued after everything else: pending tasks (teardowns) run first.
    Post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    // Timers still attached are destroyed with the context, which deletes their tasks.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
}

void MainLoop::Attach(GSource* source, std::function<bool()> task) {
    if (!context_) { // stopped: every object was freed before, nothing may run any more
        g_source_unref(source);
        return;
    }
    g_source_set_callback(source, RunTask, new Task(std::move(task)), DeleteTask);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void MainLoop::Post(std::function<void()> task) {
    Attach(g_idle_source_new(), [task = std::move(task)] {
        task();
        return false;
    });
}

void MainLoop::Every(unsigned intervalMs, std::function<bool()> task) {
    Attach(g_timeout_source_new(intervalMs), std::move(task));
}

void MainLoop::After(unsigned delayMs, std::function<void()> task) {
    Attach(g_timeout_source_new(delayMs), [task = std::move(task)] {
        task();
        return false;
    });
}

} // namespace velanti::rtc

/*
 * Builds the tool's lock-and-wait and its joined thread from Win32 slim locks, condition variables
 * and CreateThread. Both waits need the lock held on entry, give it up while asleep and hold it
 * again on return, so callers test their condition again in a loop.
 */
#include <windows.h>

#include <algorithm>

#include "tool/platform/threads.h"

namespace mapcomp {
namespace {

DWORD WINAPI run_body(void* parameter);

}  // namespace

// Windows forbids moving either object while in use; on the heap their addresses stay fixed.
struct Monitor::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() {
    ::AcquireSRWLockExclusive(&state_->lock);
}

void Monitor::unlock() {
    ::ReleaseSRWLockExclusive(&state_->lock);
}

void Monitor::wait() {
    // Without a timeout it only returns once woken (or spuriously), with the lock held again.
    (void)::SleepConditionVariableSRW(&state_->changed, &state_->lock, INFINITE, 0);
}

// A negative timeout counts as 0. The caller isn't told whether it was woken or the time ran out.
void Monitor::wait_for(std::chrono::milliseconds timeout) {
    // INFINITE is the largest DWORD, so a timeout is kept below it.
    const auto count = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    (void)::SleepConditionVariableSRW(&state_->changed, &state_->lock, static_cast<DWORD>(count),
                                      0);
}

void Monitor::wake_all() {
    ::WakeAllConditionVariable(&state_->changed);
}

struct Worker::Thread {
    std::function<void()> body;
    HANDLE handle = nullptr;
};

namespace {

DWORD WINAPI run_body(void* parameter) {
    static_cast<Worker::Thread*>(parameter)->body();
    return 0;
}

}  // namespace

Worker::Worker(std::function<void()> body) : thread_(std::make_unique<Thread>()) {
    thread_->body = std::move(body);
    // The body is stored first because the new thread may run at once. On failure the handle stays
    // null and the body never runs.
    thread_->handle = ::CreateThread(nullptr, 0, run_body, thread_.get(), 0, nullptr);
}

// Waits for the body to return, since it runs out of the memory freed here; whoever owns the
// worker must first have told a looping body to end.
Worker::~Worker() {
    if (thread_->handle != nullptr) {
        (void)::WaitForSingleObject(thread_->handle, INFINITE);
        (void)::CloseHandle(thread_->handle);
    }
}

bool Worker::started() const {
    return thread_->handle != nullptr;
}

}  // namespace mapcomp

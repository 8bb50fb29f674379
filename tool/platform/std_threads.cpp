#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "tool/platform/posix_signals.h"
#include "tool/platform/threads.h"

namespace mapcomp {

struct Monitor::State {
    std::mutex mutex;
    std::condition_variable_any changed;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() {
    state_->mutex.lock();
}

void Monitor::unlock() {
    state_->mutex.unlock();
}

void Monitor::wait() {
    state_->changed.wait(state_->mutex);
}

void Monitor::wait_for(std::chrono::milliseconds timeout) {
    (void)state_->changed.wait_for(state_->mutex, timeout);
}

void Monitor::wake_all() {
    state_->changed.notify_all();
}

struct Worker::Thread {
    std::thread thread;
};

namespace {

// A new thread starts with its creator's signal mask: this one blocks the signals only the main
// thread takes while a thread is made, then puts the creator's mask back.
class MaskForNewThreads {
  public:
    MaskForNewThreads() {
        const sigset_t blocked = main_thread_signals();
        (void)::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);  // cannot fail with these
    }
    ~MaskForNewThreads() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    MaskForNewThreads(const MaskForNewThreads&) = delete;
    MaskForNewThreads& operator=(const MaskForNewThreads&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace

Worker::Worker(std::function<void()> body) : thread_(std::make_unique<Thread>()) {
    const MaskForNewThreads mask;
    try {
        thread_->thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        // No thread to be had: the caller does the work itself.
    }
}

Worker::~Worker() {
    if (thread_->thread.joinable()) {
        thread_->thread.join();
    }
}

bool Worker::started() const {
    return thread_->thread.joinable();
}

}  // namespace mapcomp

#pragma once

// A second thread, and the lock with a wake-up that two threads hand work over with. One
// implementation per system (std_threads.cpp with the standard library's threads;
// windows_threads.cpp with Win32 threads, slim locks and condition variables, because the
// Windows compiler's standard library has no threads). The heartbeat is built on them alone, so
// it is written once (heartbeat.cpp).

#include <chrono>
#include <functional>
#include <memory>

namespace mapcomp {

// A lock with a wake-up. Waiting releases the lock until another thread calls wake_all.
class Monitor {
  public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lock();
    void unlock();
    // Only with the lock held; it is held again when this returns, which may be spuriously.
    void wait();
    // As wait(), but also returns once `timeout` has passed.
    void wait_for(std::chrono::milliseconds timeout);
    void wake_all();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Holds a Monitor's lock for a scope.
class Locked {
  public:
    explicit Locked(Monitor& monitor) : monitor_(monitor) { monitor_.lock(); }
    ~Locked() { monitor_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    Monitor& monitor_;
};

// Runs `body` on a thread of its own. Destroying it waits for `body` to return. When the system
// gives no thread, started() is false and `body` never runs.
class Worker {
  public:
    explicit Worker(std::function<void()> body);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool started() const;

    struct Thread;

  private:
    std::unique_ptr<Thread> thread_;
};

// Calls `tick` with the whole seconds elapsed, once a second from the first second on, on a
// thread of its own. Destroying it stops the calls and waits for the thread, so nothing is done by
// it afterwards. When the system gives no thread, `tick` is never called.
class Heartbeat {
  public:
    explicit Heartbeat(std::function<void(unsigned seconds)> tick);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace mapcomp

#include <chrono>
#include <optional>
#include <utility>

#include "tool/platform/threads.h"

namespace mapcomp {

struct Heartbeat::State {
    std::function<void(unsigned seconds)> tick;
    Monitor monitor;
    bool stopping = false;  // guarded by `monitor`
    std::optional<Worker> worker;
};

namespace {

// Returns false once told to stop. Each beat is due a whole second after the start rather than
// a second after the last one, so slow ticks do not make the count of seconds drift.
bool wait_until_due(Heartbeat::State& state, std::chrono::steady_clock::time_point due) {
    for (;;) {
        if (state.stopping) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) {
            return true;
        }
        state.monitor.wait_for(std::chrono::ceil<std::chrono::milliseconds>(due - now));
    }
}

void beat(Heartbeat::State& state) {
    const auto start = std::chrono::steady_clock::now();
    const Locked lock(state.monitor);
    for (unsigned seconds = 1; wait_until_due(state, start + std::chrono::seconds(seconds));
         ++seconds) {
        state.tick(seconds);
    }
}

}  // namespace

Heartbeat::Heartbeat(std::function<void(unsigned seconds)> tick)
    : state_(std::make_unique<State>()) {
    state_->tick = std::move(tick);
    State& state = *state_;
    state_->worker.emplace([&state] { beat(state); });
}

Heartbeat::~Heartbeat() {
    {
        const Locked lock(state_->monitor);
        state_->stopping = true;
        state_->monitor.wake_all();
    }
    state_->worker.reset();  // waits for a tick under way
}

}  // namespace mapcomp

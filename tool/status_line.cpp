#include "tool/status_line.h"

#include <algorithm>

#include "messages/messages.h"
#include "tool/console.h"

namespace mapcomp {

StatusLine::StatusLine(Operation operation, std::string_view name)
    : operation_(operation), name_(name) {
    if (stderr_is_terminal()) {
        // A terminal that does not say is taken to be the classic 80 wide.
        columns_ = terminal_columns().value_or(80);
        heartbeat_.emplace([this](unsigned) { show(); });
    }
}

StatusLine::~StatusLine() {
    heartbeat_.reset();  // waits for the last redraw
    if (shown_ > 0) {
        disarm_interrupt_erasure();
        print(Stream::standard_error, erasure());
    }
}

void StatusLine::report(Progress progress) {
    if (!heartbeat_) {
        return;  // nothing is shown
    }
    const Locked lock(progress_lock_);
    progress_ = progress;
    // Told at the moment a step arrives, the estimate measures the rate exactly.
    time_left_.update(progress.done, progress.total, elapsed_seconds());
}

StatusLine::Status StatusLine::latest_status() {
    const Locked lock(progress_lock_);
    const unsigned percent = percent_shown(progress_.done, progress_.total);
    return {percent, time_left_.update(progress_.done, progress_.total, elapsed_seconds())};
}

double StatusLine::elapsed_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void StatusLine::show() {
    const Status status = latest_status();
    std::string text = message::working(operation_, name_, status.percent, status.seconds_left);
    // A carriage return only goes back to the start of the last row, so a line that would wrap
    // could not be erased. Without the time left it may still fit; if not, nothing is shown.
    if (text.size() >= columns_) {
        text = message::working(operation_, name_, status.percent, std::nullopt);
    }
    if (text.size() >= columns_) {
        text.clear();
    }
    if (!text.empty() || shown_ > 0) {
        draw(text);
    }
}

void StatusLine::draw(const std::string& text) {
    std::string line = "\r";
    line += text;
    if (text.size() < shown_) {
        line.append(shown_ - text.size(), ' ');  // a shorter line must cover the longer one
    }
    shown_ = std::max(shown_, text.size());
    arm_interrupt_erasure(shown_);
    print(Stream::standard_error, line);
}

std::string StatusLine::erasure() const {
    std::string text(shown_ + 2, ' ');
    text.front() = '\r';
    text.back() = '\r';
    return text;
}

}  // namespace mapcomp

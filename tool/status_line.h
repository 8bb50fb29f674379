#pragma once

// On a terminal, a long conversion shows how far it is: one line on standard error, rewritten
// about once a second ("Compressing a.map... 42 %, about 1 min 10 s left") and erased completely
// before anything else is printed. Anywhere else (a pipe, a file) it shows nothing at all.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/convert.h"
#include "core/map_check.h"
#include "messages/time_left.h"
#include "tool/platform/terminal.h"
#include "tool/platform/threads.h"

namespace mapcomp {

class StatusLine {
  public:
    StatusLine(Operation operation, std::string_view name);
    // Stops the line and erases it.
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Takes the latest progress; called on the converting thread while the line is redrawn on
    // another.
    void report(Progress progress);

  private:
    struct Status {
        unsigned percent;
        std::optional<unsigned> seconds_left;
    };

    void show();
    Status latest_status();
    double elapsed_seconds() const;
    void draw(const std::string& text);
    std::string erasure() const;

    Operation operation_;
    std::string name_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    Monitor progress_lock_;  // guards the two below
    Progress progress_{0, 1};
    TimeLeft time_left_;
    std::size_t columns_ = 0;
    std::size_t shown_ = 0;  // the widest line drawn so far, which an erasure must cover; only
                             // the heartbeat changes it
    // The line is redrawn on a thread of its own rather than from the progress reports: the time
    // left counts down every second while reports come seconds apart (the largest maps at level
    // 19), and a body only the one-shot decoder takes reports nothing until it is whole.
    std::optional<Heartbeat> heartbeat_;
};

}  // namespace mapcomp

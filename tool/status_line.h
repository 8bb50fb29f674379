#pragma once

// On a terminal, a long conversion shows that it is working: one line on standard error,
// rewritten about once a second ("Compressing a.map... 42 s") and erased completely before
// anything else is printed. Anywhere else (a pipe, a file) it shows nothing at all.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/map_check.h"
#include "tool/platform/terminal.h"

namespace mapcomp {

class StatusLine {
  public:
    StatusLine(Operation operation, std::string_view name);
    // Stops the line and erases it.
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

  private:
    void show(unsigned seconds);
    std::string erasure() const;

    Operation operation_;
    std::string name_;
    std::size_t columns_ = 0;
    std::size_t shown_ = 0;  // characters on the line now; only the heartbeat changes it
    std::optional<Heartbeat> heartbeat_;
};

}  // namespace mapcomp

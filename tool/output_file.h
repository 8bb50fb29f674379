#pragma once

// The output file, and the one place that knows how it is written. Which way is decided once,
// when it is opened, from what the name is:
// - a regular file, or a name that does not exist yet, is written to a temporary file beside it
//   and moved over it only once complete and on disk, so it is never half-written;
// - a device or a FIFO is written directly, and only with a whole output: it cannot take back a
//   part of a body that then turns out not to be good;
// - a name whose status cannot be read is refused, since it could be either.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/expected.h"
#include "messages/outcomes.h"
#include "tool/platform/platform.h"

namespace mapcomp {

class OutputFile {
  public:
    // `interrupts`: who removes the temporary file on an interrupt (platform.h). `last_check` is
    // asked just before a replacement is moved into place; an output written directly is not
    // replaced, and is written without it.
    explicit OutputFile(std::string name, Interrupts interrupts = Interrupts::cleaned,
                        Replacement::LastCheck last_check = {});

    // True when the output takes only a whole image (a device, a FIFO): the map is then
    // converted in memory first, and nothing is written unless the conversion succeeds.
    bool takes_only_whole() const { return kind_ == OutputKind::direct; }

    // The whole output at once.
    Expected<Replaced, WriteError> write_whole(std::span<const std::uint8_t> bytes);

    // The next bytes of an output that is not taken only whole, in order; one call at a time, on
    // any thread. Nothing is decided here: once a step fails (no temporary file, a full disk),
    // the rest is dropped and commit() reports that failure.
    void append(std::span<const std::uint8_t> bytes);

    // Once every byte is appended: moves the file into place, or says what went wrong. An output
    // dropped without it (a body that was not good) leaves no file behind.
    Expected<Replaced, WriteError> commit();

  private:
    friend class StretchWriter;  // begins the output before it writes on a thread of its own

    // Makes the temporary file, once: at the latest with the first bytes of the output, so that
    // a map refused before the conversion never touches the output's directory.
    void begin();

    std::string name_;
    Interrupts interrupts_;
    Replacement::LastCheck last_check_;
    OutputKind kind_;
    std::optional<WriteError> refused_;  // why the name cannot be written, known at opening
    bool begun_ = false;
    std::optional<Replacement> replacement_;
    std::optional<WriteError> failure_;  // the first step that failed
};

}  // namespace mapcomp

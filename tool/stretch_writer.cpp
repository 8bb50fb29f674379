/*
 * Hands stretches one at a time to a writing thread and gives each back once written. The monitor
 * guards the slot between the two threads, and one condition serves both directions, so each side
 * tests its own state after waking.
 */
#include "tool/stretch_writer.h"

#include <utility>

namespace mapcomp {

StretchWriter::StretchWriter(OutputFile& output)
    : StretchWriter([&output](std::span<const std::uint8_t> bytes) { output.append(bytes); }) {
    // The thread already runs by now, but it can't append before this: it sleeps until take()
    // hands it a stretch.
    output.begin();
}

StretchWriter::StretchWriter(std::function<void(std::span<const std::uint8_t>)> write)
    : write_(std::move(write)), worker_(std::make_unique<Worker>([this] { write_in_turn(); })) {}

StretchWriter::~StretchWriter() {
    {
        const Locked lock(monitor_);
        closing_ = true;
    }
    monitor_.wake_all();
    // Joins the thread, which first writes a stretch still in hand.
    worker_.reset();
}

Stretch StretchWriter::take(Stretch newest) {
    if (!worker_->started()) {
        write_(newest.bytes());
        return newest;
    }
    Stretch back;
    {
        const Locked lock(monitor_);
        while (in_hand_) {
            monitor_.wait();  // the one slot is taken until its stretch is written
        }
        // Taking A, B and C in turn gives back a blank, A and B.
        back = std::move(written_);
        in_hand_.emplace(std::move(newest));
    }
    monitor_.wake_all();
    return back;
}

// The writer's thread: writes each stretch as it comes, until told to close with none in hand.
void StretchWriter::write_in_turn() {
    for (;;) {
        std::span<const std::uint8_t> bytes;
        {
            const Locked lock(monitor_);
            while (!in_hand_ && !closing_) {
                monitor_.wait();
            }
            if (!in_hand_) {
                return;
            }
            bytes = in_hand_->bytes();
        }
        // Written without the lock. The bytes stay put because take() won't refill the slot until
        // this thread empties it.
        write_(bytes);
        {
            const Locked lock(monitor_);
            written_ = std::move(*in_hand_);
            // Moving from the optional's content leaves it engaged, so it must be emptied
            // explicitly.
            in_hand_.reset();
        }
        monitor_.wake_all();
    }
}

}  // namespace mapcomp

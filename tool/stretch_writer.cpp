#include "tool/stretch_writer.h"

#include <utility>

namespace mapcomp {

StretchWriter::StretchWriter(std::function<void(std::span<const std::uint8_t>)> write)
    : write_(std::move(write)), worker_(std::make_unique<Worker>([this] { write_in_turn(); })) {}

StretchWriter::~StretchWriter() {
    {
        const Locked lock(monitor_);
        closing_ = true;
    }
    monitor_.wake_all();
    worker_.reset();
}

EmptyStretch StretchWriter::write(FullStretch full) {
    if (!worker_->started()) {
        write_(full.bytes());
        return std::move(full).written();
    }
    EmptyStretch back;
    {
        const Locked lock(monitor_);
        while (in_hand_) {
            monitor_.wait();  // the one slot is taken until its stretch is written
        }
        if (done_) {
            back = std::move(*done_);
            done_.reset();
        }
        in_hand_.emplace(std::move(full));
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
        write_(bytes);
        {
            const Locked lock(monitor_);
            done_.emplace(std::move(*in_hand_).written());
            in_hand_.reset();
        }
        monitor_.wake_all();
    }
}

}  // namespace mapcomp

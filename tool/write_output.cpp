/*
 * Puts output in place through a replacement that is committed only after every write succeeded.
 * It does so in one call for bytes already complete, or piece by piece through a bounded queue
 * emptied by a second thread. In the streamed form errors are remembered rather than returned by
 * take(), and finish() reports them.
 */
#include "tool/write_output.h"

#include <utility>

namespace mapcomp {

Expected<Replaced, WriteFailure> replace_file(const std::string& name,
                                              std::span<const std::uint8_t> bytes) {
    switch (output_kind(name)) {
        case OutputKind::direct:
            return write_directly(name, bytes);  // never rename over a device or a FIFO
        case OutputKind::unknown:
            return WriteFailure::cannot_open;
        case OutputKind::replaced:
            break;
    }
    Expected<Replacement, WriteFailure> replacement = begin_replacement(name);
    if (!replacement) {
        return replacement.error();
    }
    if (!replacement->write(bytes)) {
        return WriteFailure::cannot_write;
    }
    return replacement->commit();
}

StreamedOutput::StreamedOutput(std::string name, OutputKind kind)
    : name_(std::move(name)), kind_(kind) {}

// Set before the writer is stopped, so pieces still queued are dropped instead of written. After
// finish() the writer is already gone and the stop does nothing.
StreamedOutput::~StreamedOutput() {
    discarding_ = true;
    stop_writer();
}

// The temporary file is made with the first piece, so a map refused before decoding starts
// never touches the output's directory.
void StreamedOutput::begin() {
    // Set even if the steps below fail, so a failed start isn't tried again with the next piece.
    begun_ = true;
    if (kind_ != OutputKind::replaced) {
        failed_to_begin_ = WriteFailure::cannot_open;
        return;
    }
    Expected<Replacement, WriteFailure> replacement = begin_replacement(name_);
    if (!replacement) {
        failed_to_begin_ = replacement.error();
        return;
    }
    replacement_.emplace(std::move(*replacement));
    writer_ = std::make_unique<Worker>([this] { write_queued(); });
}

void StreamedOutput::take(std::span<const std::uint8_t> piece) {
    if (!begun_) {
        begin();
    }
    // Also the way taken after a failed start: write() then does nothing, but the counts still
    // rise, so await() doesn't hang.
    if (!writer_ || !writer_->started()) {
        write(piece);  // no second thread: written here and now
        const Locked lock(monitor_);
        ++taken_;
        ++written_;
        return;
    }
    {
        const Locked lock(monitor_);
        // The difference is the number of pieces queued or being written; a full queue makes the
        // caller wait.
        while (taken_ - written_ == QUEUE_LENGTH) {
            monitor_.wait();
        }
        // Slots are reused in a ring. If QUEUE_LENGTH were 4, piece 5 (counting from 0) would go
        // in slot 1, free because the wait above ensures piece 1 is done.
        queue_[taken_ % QUEUE_LENGTH] = piece;
        ++taken_;
    }
    monitor_.wake_all();
}

// Returns once the first `count` pieces are written or dropped. The queue holds views, not copies,
// so a piece's memory must stay unchanged until then.
void StreamedOutput::await(std::size_t count) {
    const Locked lock(monitor_);
    while (written_ < count) {
        monitor_.wait();
    }
}

// The writer thread: writes the pieces in turn until told to close and none is left.
void StreamedOutput::write_queued() {
    for (;;) {
        std::span<const std::uint8_t> piece;
        {
            const Locked lock(monitor_);
            while (written_ == taken_ && !closing_) {
                monitor_.wait();
            }
            if (written_ == taken_) {
                return;
            }
            piece = queue_[written_ % QUEUE_LENGTH];
        }
        write(piece);
        {
            const Locked lock(monitor_);
            // Raised only after the write has returned, because this count tells await() that the
            // piece is no longer being read.
            ++written_;
        }
        monitor_.wake_all();
    }
}

void StreamedOutput::write(std::span<const std::uint8_t> piece) {
    // The first failed write turns discarding on, and every later piece is skipped.
    if (replacement_ && !discarding_ && !replacement_->write(piece)) {
        discarding_ = true;
    }
}

void StreamedOutput::stop_writer() {
    if (!writer_) {
        return;
    }
    {
        const Locked lock(monitor_);
        closing_ = true;
    }
    monitor_.wake_all();
    // Waits for the thread, which works through the queue before it ends. With the pointer now
    // null, a second call returns at once.
    writer_.reset();
}

Expected<Replaced, WriteFailure> StreamedOutput::finish() {
    if (!begun_) {
        // With no piece taken, the replacement is still begun, so an empty output can be
        // committed.
        begin();
    }
    // Comes before the checks below, since one of the last queued pieces may still fail.
    stop_writer();
    if (failed_to_begin_) {
        return *failed_to_begin_;
    }
    if (discarding_) {
        return WriteFailure::cannot_write;
    }
    return replacement_->commit();
}

}  // namespace mapcomp

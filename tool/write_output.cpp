#include "tool/write_output.h"

#include <algorithm>
#include <cstring>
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

StreamedOutput::~StreamedOutput() {
    discarding_ = true;
    stop_writer();
}

// The temporary file is made with the first piece, so a map refused before decoding starts
// never touches the output's directory.
void StreamedOutput::begin() {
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
    writer_ = std::make_unique<Worker>([this] { write_buffers(); });
}

void StreamedOutput::take(std::span<const std::uint8_t> piece) {
    if (!begun_) {
        begin();
    }
    while (!piece.empty() && replacement_ && !discarding_) {
        Buffer* buffer = buffer_to_fill();
        if (buffer == nullptr) {
            write_unbuffered(piece);
            return;
        }
        const std::size_t size = std::min(piece.size(), BUFFER_SIZE - buffer->used);
        std::memcpy(buffer->bytes->data() + buffer->used, piece.data(), size);
        buffer->used += size;
        piece = piece.subspan(size);
        if (buffer->used == BUFFER_SIZE) {
            hand_over();
        }
    }
}

// Waits, if decoding is a whole pool ahead of the disk, for the writer to give a buffer back.
// Nothing when a buffer is needed and memory for it is not to be had.
StreamedOutput::Buffer* StreamedOutput::buffer_to_fill() {
    if (!filling_) {
        const Locked lock(monitor_);
        while (handed_over_ - written_ == BUFFERS) {
            monitor_.wait();
        }
    }
    Buffer& buffer = buffers_[handed_over_ % BUFFERS];
    if (!buffer.bytes) {
        buffer.bytes = ByteBuffer::allocate_zeroed(BUFFER_SIZE);
        if (!buffer.bytes) {
            return nullptr;
        }
    }
    filling_ = true;
    return &buffer;
}

// Short of memory for another buffer, the piece is written here, once everything before it is.
// It is slower, but the map still converts as it would have without the overlap.
void StreamedOutput::write_unbuffered(std::span<const std::uint8_t> piece) {
    if (filling_) {
        hand_over();
    }
    {
        const Locked lock(monitor_);
        while (written_ != handed_over_) {
            monitor_.wait();
        }
    }
    if (!discarding_ && !replacement_->write(piece)) {
        discarding_ = true;
    }
}

void StreamedOutput::hand_over() {
    filling_ = false;
    if (!writer_->started()) {
        write(buffers_[handed_over_ % BUFFERS]);  // no second thread: write it here and now
        ++handed_over_;
        ++written_;
        return;
    }
    {
        const Locked lock(monitor_);
        ++handed_over_;
    }
    monitor_.wake_all();
}

// The writer thread: writes the buffers in turn until told to close and none is left.
void StreamedOutput::write_buffers() {
    for (;;) {
        std::size_t next = 0;
        {
            const Locked lock(monitor_);
            while (written_ == handed_over_ && !closing_) {
                monitor_.wait();
            }
            if (written_ == handed_over_) {
                return;
            }
            next = written_;
        }
        write(buffers_[next % BUFFERS]);
        {
            const Locked lock(monitor_);
            ++written_;
        }
        monitor_.wake_all();
    }
}

void StreamedOutput::write(Buffer& buffer) {
    if (!discarding_ && !replacement_->write({buffer.bytes->data(), buffer.used})) {
        discarding_ = true;
    }
    buffer.used = 0;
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
    writer_.reset();
}

Expected<Replaced, WriteFailure> StreamedOutput::finish() {
    if (!begun_) {
        begin();
    }
    if (filling_ && !discarding_) {
        hand_over();  // the last buffer, partly filled
    }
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

#include "tool/output_file.h"

#include <utility>

namespace mapcomp {

OutputFile::OutputFile(std::string name, Interrupts interrupts, Replacement::LastCheck last_check)
    : name_(std::move(name)),
      interrupts_(interrupts),
      last_check_(std::move(last_check)),
      kind_(output_kind(name_)) {
    if (kind_ == OutputKind::unknown) {
        refused_ = write_error(WriteFailure::cannot_open);
    }
}

Expected<Replaced, WriteError> OutputFile::write_whole(std::span<const std::uint8_t> bytes) {
    if (kind_ == OutputKind::direct) {
        return write_directly(name_, bytes);  // never rename over a device or a FIFO
    }
    append(bytes);
    return commit();
}

void OutputFile::begin() {
    if (begun_) {
        return;
    }
    begun_ = true;
    if (refused_) {
        failure_ = refused_;
        return;
    }
    Expected<Replacement, WriteError> replacement = begin_replacement(name_, interrupts_);
    if (!replacement) {
        failure_ = replacement.error();
        return;
    }
    replacement_.emplace(std::move(*replacement));
}

void OutputFile::append(std::span<const std::uint8_t> bytes) {
    begin();
    // Nothing to write (the restorer asking for its last stretch back) is no write at all: a
    // writeback hint of no length would cover the whole file.
    if (!failure_ && !bytes.empty() && !replacement_->write(bytes)) {
        failure_ = write_error(WriteFailure::cannot_write);
    }
}

Expected<Replaced, WriteError> OutputFile::commit() {
    begin();
    if (failure_) {
        return *failure_;
    }
    return replacement_->commit(last_check_);
}

}  // namespace mapcomp

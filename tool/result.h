#pragma once

// Failures travel as values up to the one place that reports them.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace mapcomp {

enum class Stream { standard_output, standard_error };

// What a failed step reports: its text (one or more whole lines) and where it goes. Every failure
// ends the run with status 1.
struct Failure {
    std::string message;
    Stream stream = Stream::standard_error;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    explicit operator bool() const { return std::holds_alternative<T>(state_); }
    T& operator*() {
        assert(*this);
        return std::get<T>(state_);
    }
    T* operator->() { return &**this; }
    Failure& failure() {
        assert(!*this);
        return std::get<Failure>(state_);
    }

  private:
    std::variant<T, Failure> state_;
};

struct Done {};

}  // namespace mapcomp

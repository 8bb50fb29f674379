#pragma once

// The one way a step reports failure: a value or the reason it has none, returned up to the
// place that turns reasons into messages.

#include <cassert>
#include <utility>
#include <variant>

namespace mapcomp {

template <class T, class Error>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& operator*() const {
        assert(has_value());
        return std::get<0>(state_);
    }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    const Error& error() const {
        assert(!has_value());
        return std::get<1>(state_);
    }

  private:
    std::variant<T, Error> state_;
};

}  // namespace mapcomp

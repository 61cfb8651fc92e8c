#pragma once

// Result<T, E>: the value of an operation or the error it expects to meet.
//
// Every expected failure of the library (git exiting non-zero, a settings
// file that cannot be written) comes back as a Result; nothing is thrown for
// it. Exceptions are kept for the conditions the library calls fatal, such as
// FatalError when no home directory can be had.
//
// Calling sequence: test the result (has_value() or its bool), then take
// value() or error(). Taking the wrong one is a programming error, checked by
// assert() in debug builds and undefined otherwise. Result<void, E> carries
// only the error.
//
//     qel::GitResult head = qel::run_git({"rev-parse", "HEAD"}, std::nullopt,
//                                        qel::Duration::from_secs(10));
//     if (!head) {
//         std::cerr << qel::to_string(head.error()) << '\n';
//         return;
//     }
//     use(*head);  // the trimmed standard output
//
//     Result<int, std::string> parse(std::string_view text) {
//         if (text.empty()) {
//             return qel::unexpected(std::string("empty"));
//         }
//         return 42;
//     }
//
// A Result is a plain value: copy or move it like its T and E; distinct
// objects may be used from distinct threads, one object needs the caller's
// synchronisation like any standard container.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qel {

template <class E>
class Unexpected {
  public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Result(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    E& error() & {
        assert(!has_value());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, E> state_;
};

// Success carries no value.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> error) : error_(std::in_place, std::move(error).error()) {}

    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    E& error() & {
        assert(!has_value());
        return *error_;
    }
    const E& error() const& {
        assert(!has_value());
        return *error_;
    }

  private:
    std::optional<E> error_;
};

}  // namespace qel

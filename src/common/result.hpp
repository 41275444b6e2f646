#pragma once
// A small value-or-error type. std::expected is not in GCC 12, and nothing in
// this program throws across a subsystem boundary, so every fallible operation
// returns one of these with a display text for the failure.
#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace quill {

struct Error {
    std::string text;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).text; }

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e.text)), failed_(true) {}
    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const { return err_; }

private:
    std::string err_;
    bool failed_ = false;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

/// Runs `f` where no exception may pass (a noexcept boundary, a thread, a
/// callback) and returns what it returns. An exception that leaves `f`
/// (in practice std::bad_alloc, std::filesystem_error, a format error)
/// becomes `failure(text)` instead, converted to f's return type: the text is
/// what() of a std::exception and `other` for anything else. The default
/// failure is `make_error`, so a `Result<T>` returning lambda reports the
/// exception's own text.
template <class F, class Failure = Error (*)(std::string)>
auto guarded(F&& f, Failure failure = make_error, const char* other = "unknown failure") noexcept
    -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure(other);
    }
}

}  // namespace quill

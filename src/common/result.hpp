#pragma once
// A small value-or-error type. std::expected is not in GCC 12, and nothing in
// this program throws across a subsystem boundary, so every fallible operation
// returns one of these with a display text for the failure and its kind,
// which is what a caller branches on (never the text).
#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace quill {

/// What went wrong, as far as a caller may act on it: only the kinds some
/// caller treats differently. The OS formatters set them from errno or the
/// Win32 code (platform/os_error.hpp); a producer that knows more says so.
enum class ErrorKind {
    General,      // no kind a caller acts on: the text is all there is
    NotFound,     // the file, folder, key or program is not there
    Refused,      // access denied, or the user or system declined (elevation)
    TimedOut,     // a wait or a request ran past its limit
    Interrupted,  // cut short by a signal, a cancel or a stop asked for
    Transient,    // a network or server failure that a retry may get past
    Integrity,    // data that fails its check (a digest, a corrupt cache entry)
    Foreign,      // another program holds what this run needs (the port)
    Io,           // any other failure the OS reports
};

/// A failure: `Error{kind, text}`, the text for display.
struct Error {
    ErrorKind kind = ErrorKind::General;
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
    /// The failure's kind (General on success).
    ErrorKind kind() const noexcept {
        const Error* e = std::get_if<1>(&v_);
        return e ? e->kind : ErrorKind::General;
    }
    /// The whole failure, to pass on with its kind; only on a failed result.
    const Error& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e)), failed_(true) {}
    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const std::string& error() const { return err_.text; }
    /// The failure's kind (General on success).
    ErrorKind kind() const noexcept { return err_.kind; }
    /// The whole failure, to pass on with its kind.
    const Error& failure() const noexcept { return err_; }

private:
    Error err_;
    bool failed_ = false;
};

/// A failure of no particular kind. A producer that knows the kind writes
/// `Error{ErrorKind::…, text}` (one name here, so that `make_error` can still
/// be passed to guarded() as a function).
inline Error make_error(std::string text) { return Error{ErrorKind::General, std::move(text)}; }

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

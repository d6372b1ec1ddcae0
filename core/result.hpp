#pragma once
// Errors are values. Core code never throws on bad data: every reader returns a result<T>
// whose error carries a code, the byte offset where decoding stopped and a message that
// callers prefix with their own context ("LBA_BRK.HQR entry 12: ...").
#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace bv {

enum class errc {
    io,        // a file could not be opened, read or written
    truncated, // the data ends before something it announces
    malformed, // the data is there but breaks a rule of its format
    limit,     // the data asks for more than the system holds (tables, atlas, sizes)
};

struct error {
    errc code = errc::malformed;
    std::size_t offset = 0; // byte offset within the innermost object that was read
    std::string message;    // complete, human-readable, context first
};

/// Prepends "context: " to the message, so errors read outermost first.
inline error with_context(error e, const std::string& context) {
    e.message = context + ": " + e.message;
    return e;
}

inline error make_error(errc code, std::size_t offset, std::string message) {
    return error{code, offset, std::move(message)};
}

namespace detail {
// Out of line, and returning a plain pointer, so that no function outside the caller ever
// sees the address of the result being made (see result).
[[gnu::noinline, gnu::cold]] inline error* boxed(error&& e) { return new error(std::move(e)); }
} // namespace detail

// The error is held out of line, behind a pointer that is null on success, and a result is a
// value and a flag. The byte reader returns one result per value it reads, in decoders'
// inner loops; for those results to stay in registers, no call may receive a result's
// address, not even on the failure path: a compiler that sees the address leave keeps the
// result, and everything it cannot prove apart from it, in memory for the success path too.
// Success allocates nothing; a failure, which builds its text anyway, allocates the error.
template <class T> class [[nodiscard]] result {
public:
    result(T value) : ok_(true) { std::construct_at(&value_, std::move(value)); }
    [[gnu::always_inline]] result(bv::error e) : error_(detail::boxed(std::move(e))), ok_(false) {}
    result(const result& o)
        : error_(o.error_ ? std::make_unique<bv::error>(*o.error_) : nullptr), ok_(o.ok_) {
        if (ok_) std::construct_at(&value_, o.value_);
    }
    result(result&& o) noexcept(std::is_nothrow_move_constructible_v<T>)
        : error_(std::move(o.error_)), ok_(o.ok_) {
        if (ok_) std::construct_at(&value_, std::move(o.value_));
    }
    // The copy or move is made first (the parameter), so assigning to itself is safe.
    result& operator=(result o) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (ok_) std::destroy_at(&value_);
        ok_ = o.ok_;
        error_ = std::move(o.error_);
        if (ok_) std::construct_at(&value_, std::move(o.value_));
        return *this;
    }
    result& operator=(bv::error e) {
        if (ok_) std::destroy_at(&value_);
        ok_ = false;
        error_.reset(detail::boxed(std::move(e)));
        return *this;
    }
    ~result() {
        if (ok_) std::destroy_at(&value_);
    }

    bool has_value() const { return ok_; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(ok_ && "result holds an error");
        return value_;
    }
    const T& value() const& {
        assert(ok_ && "result holds an error");
        return value_;
    }
    T&& value() && {
        assert(ok_ && "result holds an error");
        return std::move(value_);
    }
    const bv::error& error() const {
        assert(!ok_ && error_ && "result holds a value");
        return *error_;
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    union {
        T value_;
    };
    std::unique_ptr<bv::error> error_;
    bool ok_;
};

template <> class [[nodiscard]] result<void> {
public:
    result() = default;
    [[gnu::always_inline]] result(bv::error e) : error_(detail::boxed(std::move(e))) {}
    result(const result& o) : error_(o.error_ ? std::make_unique<bv::error>(*o.error_) : nullptr) {}
    result(result&&) noexcept = default;
    result& operator=(result o) noexcept {
        error_ = std::move(o.error_);
        return *this;
    }

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }
    const bv::error& error() const {
        assert(error_ && "result holds no error");
        return *error_;
    }

private:
    std::unique_ptr<bv::error> error_; // null on success
};

} // namespace bv

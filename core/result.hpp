#pragma once
// Errors are values. Core code never throws on bad data: every reader returns a result<T>
// whose error carries a code, the byte offset where decoding stopped and a message that
// callers prefix with their own context ("LBA_BRK.HQR entry 12: ...").
#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

template <class T> class [[nodiscard]] result {
public:
    result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    result(bv::error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(has_value() && "result holds an error");
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(has_value() && "result holds an error");
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(has_value() && "result holds an error");
        return std::get<0>(std::move(v_));
    }
    const bv::error& error() const {
        assert(!has_value() && "result holds a value");
        return std::get<1>(v_);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, bv::error> v_;
};

template <> class [[nodiscard]] result<void> {
public:
    result() = default;
    result(bv::error e) : e_(std::move(e)) {}

    bool has_value() const { return !e_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const bv::error& error() const {
        assert(e_ && "result holds no error");
        return *e_;
    }

private:
    // Empty on success, so a success builds and destroys no string.
    std::optional<bv::error> e_;
};

} // namespace bv

// Result: what an operation that can fail did, as its caller is told it.
//
// Each layer has its own code enumeration (an enum class whose zero is `Ok`),
// and Result<Code> is a type of its own for each, so a store's code can never
// be read as a settings code or compared with one. A failure carries a text
// for whoever asked ("the file cannot be written"), ready to be shown; a
// success carries none. The type is [[nodiscard]]: a result that may be
// dropped says why where it is dropped.
#pragma once

#include <string>
#include <utility>

namespace qvr {

template <typename Code>
class [[nodiscard]] Result {
public:
    static_assert(static_cast<int>(Code::Ok) == 0, "a layer's codes start with Ok = 0");

    Result() = default;
    static Result Success() { return Result(); }
    static Result Failure(Code code, std::string text) { return Result(code, std::move(text)); }

    bool ok() const { return m_code == Code::Ok; }
    Code code() const { return m_code; }
    // Why it failed; empty on success.
    const std::string& text() const { return m_text; }

    // A result is its code where only the code matters (tests, a switch).
    friend bool operator==(const Result& result, Code code) { return result.m_code == code; }

    // The first failure of two steps (this one first).
    Result& operator&=(const Result& later) {
        if (ok() && !later.ok()) *this = later;
        return *this;
    }

private:
    Result(Code code, std::string text) : m_code(code), m_text(std::move(text)) {}
    Code m_code = Code::Ok;
    std::string m_text;
};

}  // namespace qvr

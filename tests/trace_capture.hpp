#pragma once
// Collects what the code under test writes to a trace FILE*.
#include "core/unique_file.hpp"

#include <cstdio>
#include <string>

namespace bv::test {

struct trace_capture {
    unique_file file{std::tmpfile()};

    std::string text() const {
        std::fflush(file.get());
        std::rewind(file.get());
        std::string s;
        for (int c; (c = std::fgetc(file.get())) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    }
};

} // namespace bv::test

#pragma once
// A C stream closed when its owner goes. Code that must see close errors (the writers)
// releases the stream and closes it itself.
#include <cstdio>
#include <memory>

namespace bv {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using unique_file = std::unique_ptr<std::FILE, file_closer>;

} // namespace bv

#include "core/ready_memory.hpp"

#include <algorithm>
#include <cstdlib>

namespace bv {

void ready_memory(std::size_t bytes, const std::function<bool()>& keep_going) {
    if (bytes == 0) return;
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    if (block == nullptr) return;
    constexpr std::size_t page = 4096, step = std::size_t{1} << 20;
    for (std::size_t at = 0; at < bytes && (!keep_going || keep_going()); at += step)
        for (std::size_t i = at; i < std::min(at + step, bytes); i += page) block[i] = 0;
    std::free(const_cast<char*>(block));
}

} // namespace bv

#include "core/byte_reader.hpp"

#include <string>

namespace bv {

error read_failure(std::string_view what, std::size_t offset, std::size_t wanted, std::size_t end,
                   std::string_view holder) {
    std::string m;
    m.reserve(96);
    m.append(what);
    m += " at offset ";
    m += std::to_string(offset);
    m += " needs ";
    m += std::to_string(wanted);
    m += wanted == 1 ? " byte, but the " : " bytes, but the ";
    m.append(holder);
    m += " ends at ";
    m += std::to_string(end);
    // Some of the bytes are there: say how many, so a count off by a few shows at once.
    if (offset < end) m += " (" + std::to_string(end - offset) + " left)";
    return make_error(errc::truncated, offset, std::move(m));
}

} // namespace bv

// Any bytes as a whole archive: reading entries must never crash or read outside, and a
// successful entry must honour what the reader promises about its size.
#include "archive/hqr_archive.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto archive =
        bv::hqr_archive::from_bytes(std::vector<std::uint8_t>(data, data + size), "F.HQR");
    for (std::int32_t index = 0; index < 4; ++index) {
        auto entry = bv::hqr_entry::read(archive, index);
        if (!entry) continue;
        const auto declared = static_cast<std::size_t>(entry->size);
        // Stored entries are exact; compressed ones overrun by at most one reference.
        if (entry->data.size() < declared && !(declared == 0 && entry->data.empty())) std::abort();
        if (entry->data.size() > declared + 255) std::abort();
    }
    return 0;
}

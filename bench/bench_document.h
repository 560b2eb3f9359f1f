#pragma once

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

namespace korvo::bench {

// Writes a document of that size whose bytes do not repeat in short runs, a block at a time; false when it cannot.
inline bool writeDocument(const boost::filesystem::path& file, std::uint64_t size) {
    constexpr std::size_t blockSize = 1 << 20;
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    std::vector<char> block(blockSize);
    for (std::uint64_t offset = 0; offset < size; offset += block.size()) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
        for (std::size_t i = 0; i < count; ++i) {
            block[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
        }
        out.write(block.data(), static_cast<std::streamsize>(count));
    }
    return static_cast<bool>(out.flush());
}

}  // namespace korvo::bench

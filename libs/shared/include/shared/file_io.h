#pragma once

#include <cstddef>

namespace korvo::plugin::io {

// Writes every byte to the descriptor, going on after interrupted and partial writes; false when it takes no more.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace korvo::plugin::io

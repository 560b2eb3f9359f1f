#pragma once

#include <chrono>

namespace softtoken {

// How long one look at the storage root (the token still in its slot and unchanged, the fault rules, the call log)
// stands for the digest updates that follow it on a session. A hash hands the token thousands of blocks a second,
// far faster than a test or a user changes a token, so a change made this long before an update is always seen.
inline constexpr std::chrono::milliseconds lookInterval{5};

}  // namespace softtoken

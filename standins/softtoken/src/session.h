#pragma once

#include "gost_crypto.h"
#include "records.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace softtoken {

// A search: the matching handles fixed at C_FindObjectsInit and how far C_FindObjects has handed them out.
struct FindOperation {
    std::vector<CK_OBJECT_HANDLE> handles;
    std::size_t next = 0;
};

// A signature under way: the key as it was at C_SignInit.
struct SignOperation {
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    Attributes keyAttributes;
    crypto::SigningKey kind{};
};

// One session of this process: its token (slot and serial, so that a replaced token is noticed), its access and
// its active operations, one of each kind.
struct Session {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_SLOT_ID slot = 0;
    Bytes serial;
    bool readWrite = false;
    std::optional<FindOperation> find;
    std::unique_ptr<crypto::Digest> digest;
    std::optional<SignOperation> sign;
    // When a call last began that found the token still in its slot; a digest update within a few milliseconds of
    // it skips looking at the storage again.
    std::optional<std::chrono::steady_clock::time_point> seenLive;
};

// The token a session or login belongs to: its slot and its serial number.
struct TokenKey {
    CK_SLOT_ID slot;
    Bytes serial;

    bool operator==(const TokenKey& other) const { return slot == other.slot && serial == other.serial; }
    bool operator<(const TokenKey& other) const {
        return slot != other.slot ? slot < other.slot : serial < other.serial;
    }
};

}  // namespace softtoken

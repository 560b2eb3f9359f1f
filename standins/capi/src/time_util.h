#pragma once

#include "der.h"

#include <wincrypt_abi/capi_abi.h>

#include <cstdint>
#include <optional>
#include <string>

namespace capi_standin {

// A UTC calendar time.
struct CivilTime {
    int year = 1601;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;
};

bool validCivil(const CivilTime& time);
// 100-ns ticks since 1601-01-01 UTC of a valid time.
std::uint64_t fileTimeTicks(const CivilTime& time);
CivilTime civilFromTicks(std::uint64_t ticks);
FILETIME toFileTime(std::uint64_t ticks);
std::uint64_t ticksOf(const FILETIME& time);

// The time of a UTCTime or GeneralizedTime element; CRYPT_E_ASN1_BADTAG when it is neither or malformed.
CivilTime parseAsn1Time(const Tlv& time);
// "YYYYMMDDHHMMSSZ" text, as control commands take times; nullopt when malformed.
std::optional<CivilTime> parseTimeText(const std::string& text);

}  // namespace capi_standin

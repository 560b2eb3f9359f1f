#pragma once

#include <wincrypt_abi/capi_abi.h>

#include <boost/date_time/posix_time/ptime.hpp>

// Moments between the library's FILETIME (100-nanosecond ticks since 1601-01-01 UTC) and ptime, in whole seconds.
namespace korvo::plugin::wincrypt::converter {

// Fractions of a second are dropped.
boost::posix_time::ptime to_ptime(const FILETIME& time);
FILETIME to_filetime(const boost::posix_time::ptime& time);

}  // namespace korvo::plugin::wincrypt::converter

#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/utility/string_view.hpp>

#include <string>

namespace korvo::plugin::asn {

namespace constant {
// GeneralizedTime texts as utc_time_to_ptime reads them; a trailing "Z" is ignored.
inline constexpr char utcTimeFormat[] = "%Y%m%d%H%M%S";
}  // namespace constant

namespace converter {
// The moment the text names in the format (time-facet directives), characters after the format's end ignored;
// not-a-date-time when the text does not match the format whole (a short text, an hour of 24) or names no date of
// the calendar. Never throws.
boost::posix_time::ptime utc_time_to_ptime(boost::string_view text, boost::string_view format);
}  // namespace converter

// The DER of a moment (whole seconds) as an ASN.1 time of X.509's rule: UTCTime for the years 1950 to 2049, whose
// two-digit year reads back unambiguously, GeneralizedTime otherwise. Special values throw std::out_of_range.
std::string toAsnTime(const boost::posix_time::ptime& moment);

}  // namespace korvo::plugin::asn

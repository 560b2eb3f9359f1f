#include "crypto_core/asn_time.h"

#include "shared/converter_time.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <stdexcept>

namespace korvo::plugin::asn {

namespace {

constexpr unsigned char tagUtcTime = 0x17;
constexpr unsigned char tagGeneralizedTime = 0x18;
constexpr char utcTimeText[] = "%y%m%d%H%M%SZ";
constexpr char generalizedTimeText[] = "%Y%m%d%H%M%SZ";

}  // namespace

namespace converter {

boost::posix_time::ptime utc_time_to_ptime(boost::string_view text, boost::string_view format) {
    const boost::posix_time::ptime none(boost::posix_time::not_a_date_time);
    try {
        const std::string pattern(format);
        const auto moment = plugin::converter::to_ptime(std::string(text), pattern);
        if (moment.is_special()) {
            return none;
        }
        // The facet fills in fields missing at the end of a short text and carries an hour of 24 into the next
        // day: only a text that the moment writes back to is the moment's text.
        const std::string written = plugin::converter::to_timestamp(moment, pattern);
        return text.substr(0, written.size()) == written ? moment : none;
    } catch (const std::exception&) {
        // The facet throws, rather than fails the stream, for some dates the calendar does not hold.
        return none;
    }
}

}  // namespace converter

std::string toAsnTime(const boost::posix_time::ptime& moment) {
    if (moment.is_special()) {
        throw std::out_of_range("toAsnTime: not a moment");
    }
    const int year = moment.date().year();
    const bool utc = year >= 1950 && year <= 2049;
    const std::string text = plugin::converter::to_timestamp(moment, utc ? utcTimeText : generalizedTimeText);
    std::string der;
    der += static_cast<char>(utc ? tagUtcTime : tagGeneralizedTime);
    der += static_cast<char>(text.size());
    der += text;
    return der;
}

}  // namespace korvo::plugin::asn

#include "ssl/tools.h"

#include "error_mark.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <ctime>
#include <vector>

namespace korvo::plugin::ssl {

std::string asnObjectToString(const asn1_object_st* object) {
    if (object == nullptr) {
        return {};
    }
    // A first call with no buffer answers the text's length.
    const int length = OBJ_obj2txt(nullptr, 0, object, 1);
    if (length <= 0) {
        return {};
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
    OBJ_obj2txt(text.data(), length + 1, object, 1);
    return std::string(text.data());
}

std::string asnOctetStringToString(const asn1_string_st* string) {
    if (string == nullptr) {
        return {};
    }
    const unsigned char* data = ASN1_STRING_get0_data(string);
    const int length = ASN1_STRING_length(string);
    if (data == nullptr || length <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

std::string bioToString(bio_st* bio) {
    if (bio == nullptr) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (data == nullptr || length <= 0) {
        return {};
    }
    return std::string(data, static_cast<std::size_t>(length));
}

boost::posix_time::ptime posix_time(const asn1_string_st& time) {
    std::tm parts{};
    {
        ErrorMark mark;
        if (ASN1_TIME_to_tm(&time, &parts) != 1) {
            return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
        }
    }
    const boost::gregorian::date day(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return boost::posix_time::ptime(day, boost::posix_time::hours(parts.tm_hour) +
                                             boost::posix_time::minutes(parts.tm_min) +
                                             boost::posix_time::seconds(parts.tm_sec));
}

}  // namespace korvo::plugin::ssl

#pragma once

#include <openssl/types.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>

// Readers of OpenSSL values into the system's types. None raises of its own: each answers an empty value when there
// is nothing to read.
namespace korvo::plugin::ssl {

// The dotted numeric text of an OID, however long; empty for a null pointer.
std::string asnObjectToString(const asn1_object_st* object);
// The content bytes of an ASN.1 string; empty for a null pointer or a string without data.
std::string asnOctetStringToString(const asn1_string_st* string);
// A copy of all bytes a memory BIO holds, which stays unchanged; empty for a null pointer.
std::string bioToString(bio_st* bio);
// An ASN.1 UTCTime or GeneralizedTime as a UTC moment; not-a-date-time when OpenSSL cannot read it. A year outside
// the calendar's 1400 to 9999 throws Boost.DateTime's range error (std::out_of_range).
boost::posix_time::ptime posix_time(const asn1_string_st& time);

}  // namespace korvo::plugin::ssl

#pragma once

#include "cryptoki_abi/pkcs11.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <istream>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::crypto {
class ICertificate;
}  // namespace korvo::plugin::crypto

namespace korvo::plugin::cryptoki {

class Device;
class ICryptoki;

// Readers of the fixed-width, blank-padded texts of a PKCS#11 token record, for the back end and the token modules.

// Whether the model field begins with the text (at most the field's 16 bytes).
bool found(const CK_TOKEN_INFO* info, boost::string_view text);
// Whether the record is the device's token: the serial field, up to its first NUL and without trailing white space,
// equals the device's serial, and the model field begins with one of the supported models.
bool found(const CK_TOKEN_INFO* info, const boost::shared_ptr<Device>& device);
// Every byte from the stream's buffer to its end; nothing for a stream without a buffer.
std::vector<unsigned char> convert(std::istream& stream);
// The field without its trailing blanks, each of which is overwritten with NUL in the caller's buffer.
std::string ck_trim(unsigned char* text, unsigned long length);
// The field up to its first NUL, without trailing blanks, line feeds, carriage returns and tabs.
std::string ck_string(const unsigned char* text, unsigned long length);
// "major.minor", each in decimal.
std::string versionText(const CK_VERSION& version);
// Letters folded to lower case by the classic locale's rules (the system installs no global locale).
std::string lowered(boost::string_view text);

// The certificate's serial number as PKCS#11 stores it (CKA_SERIAL_NUMBER): a DER INTEGER, most significant byte
// first.
std::vector<unsigned char> serial(const crypto::ICertificate& certificate);

namespace internal {
// Key types whose certificates are not offered as the token's own: the system signs with GOST keys only.
extern const std::set<CK_ULONG> rejectedKeyTypes;
// The object's CKA_KEY_TYPE; nothing when it cannot be read or is not 8 bytes long.
boost::optional<CK_ULONG> type(ICryptoki& library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
}  // namespace internal

}  // namespace korvo::plugin::cryptoki

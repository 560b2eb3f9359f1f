#pragma once

#include "crypto_core/forward.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>

// Certificate loading and the chain check: certificates read from file records, their installed copies found
// through the catalogue, and the checks that need the CryptoAPI back end whichever back end made the certificate.
namespace korvo::plugin::crypto::tools {

// The largest certificate a request may name: 1 MiB.
inline constexpr std::uint64_t maxCertificateSize = 1048576;

// The size of the certificate a file record names: of the file at its path, whatever content the record also
// carries, else of the content as sent; 0 when there is none.
std::uint64_t certificateSize(const FileInfo& file);
// The bytes of that certificate (FileInfo::toRaw, whose errors pass); CryptoException 30014 when there are more
// than maxCertificateSize, of which no more is read.
std::string certificateBytes(const FileInfo& file);

// The certificate the bytes encode (PEM, base64 or DER) as the crypto factory reads data; the back end's error when
// they encode none.
boost::shared_ptr<ICertificate> certificate(const std::string& raw);

// The certificate that DER bytes encode, read by the OpenSSL back end without the provider library: how a
// certificate that no store holds is described. The back end's error when they encode none.
boost::shared_ptr<ICertificate> derCertificate(const std::string& der);

// The certificate a file record names, preferring the installed copy in the store ("my" when the name is empty),
// which knows its provider and key container. Empty when the record has neither path nor content; CryptoException
// 30014 for an empty or too large file (certificateBytes) or any error of the CryptoAPI library while loading or
// looking up.
boost::shared_ptr<ICertificate> certificate(const boost::weak_ptr<Session>& session, const FileInfo& file,
                                            boost::string_view store);

// Checks the certificate's chain with the CryptoAPI chain engine from its DER bytes, whichever back end made it,
// with revocation data from the cache only. True, or CryptoException 30055 naming the chain's status.
bool checkCertificateChain(const boost::shared_ptr<ICertificate>& certificate);

// Sets the friendly name (UTF-8) of a certificate of the CryptoAPI back end; false for an empty name, a refused
// write (logged) and a certificate of another back end, which is left unchanged.
bool setCertificateFriendlyName(const boost::shared_ptr<ICertificate>& certificate, boost::string_view name);

}  // namespace korvo::plugin::crypto::tools

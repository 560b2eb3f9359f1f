#pragma once

#include "testsupport/openssl_tool.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace korvo::plugin::testsupport {

// What a CAdES-T signature's time stamp covers: the DER of the first signer's only unsigned attribute, when it is
// an id-aa-timeStampToken, and that signer's signature value. Empty texts when the signature carries no such stamp.
struct CmsTimeStamp {
    std::string token;
    std::string signatureValue;
};
CmsTimeStamp cmsTimeStamp(const std::string& signatureDer);

// `openssl ts -verify` of the signature's stamp over its signature value, with the authority's root as the only
// trust anchor; the files it needs are written into the folder. Exit code 1 and a note when there is no stamp.
OpensslRun verifyTimeStamp(const std::string& signatureDer, const boost::filesystem::path& authorityRoot,
                           const boost::filesystem::path& folder);

}  // namespace korvo::plugin::testsupport

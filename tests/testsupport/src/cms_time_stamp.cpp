/*
 * Takes the time-stamp token and the signature value out of a CMS signature and has the openssl
 * tool check one against the other. cmsTimeStamp returns an empty result for whatever it cannot
 * use, and verifyTimeStamp turns an empty token into exit code 1.
 */
#include "testsupport/cms_time_stamp.h"

#include "testsupport/files.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace korvo::plugin::testsupport {

CmsTimeStamp cmsTimeStamp(const std::string& signatureDer) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(signatureDer.data(), static_cast<int>(signatureDer.size())), BIO_free);
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(d2i_CMS_bio(in.get(), nullptr),
                                                                                CMS_ContentInfo_free);
    if (!cms) {
        return {};
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo* signer = signers ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
    // Only the first signer is looked at, and the token must be its sole unsigned attribute.
    if (signer == nullptr || CMS_unsigned_get_attr_count(signer) != 1) {
        return {};
    }
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, 0);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) != NID_id_smime_aa_timeStampToken) {
        return {};
    }
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d_ASN1_TYPE allocates the buffer itself, which is why it is freed
    // below.
    const int length = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, 0), &bytes);
    if (length <= 0) {
        return {};
    }
    CmsTimeStamp stamp;
    stamp.token.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    // This value still belongs to the CMS structure; copying it lets the result outlive that.
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    stamp.signatureValue.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                static_cast<std::size_t>(ASN1_STRING_length(value)));
    return stamp;
}

OpensslRun verifyTimeStamp(const std::string& signatureDer, const boost::filesystem::path& authorityRoot,
                           const boost::filesystem::path& folder) {
    const CmsTimeStamp stamp = cmsTimeStamp(signatureDer);
    if (stamp.token.empty()) {
        return {1, "the signature carries no time-stamp token"};
    }
    writeFile(folder / "stamp.tst", stamp.token);
    writeFile(folder / "stamp.value", stamp.signatureValue);
    // The stamp covers the signature value, so that is the data. -token_in announces a bare token
    // instead of a whole time-stamp response.
    return runOpenssl(
        {"ts", "-verify", "-token_in", "-in", "stamp.tst", "-data", "stamp.value", "-CAfile", authorityRoot.string()},
        folder);
}

}  // namespace korvo::plugin::testsupport

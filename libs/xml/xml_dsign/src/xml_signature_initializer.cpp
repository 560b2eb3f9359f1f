/*
 * Starts xml-security-c for an XmlSignatureInitializer and teaches it the digests that signatures
 * here use. The constructor passes start and the destructor passes stop to the process-wide
 * platform functions, both under the same name, so the two calls must stay paired. start
 * initialises the library and then registers a handler for each digest URI; a library failure
 * comes out as a CryptoException.
 */
#include "xml_dsign/xml_signature_initializer.h"

#include "xml_dsign/constants.h"
#include "xml_dsign/gost_algorithm_handler.h"

#include "canonical/canonical_stage.h"
#include "xsec/xsec_support.h"

#include "process/crypto_exception.h"
#include "process/process_platform.h"

#include <boost/log/trivial.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

namespace korvo::plugin::xml {
namespace {

constexpr char platformName[] = "xml-security-c";

// Must run after Initialise, which sets up the library's table of algorithms. The table keeps a
// clone of each handler, so one local object serves several URIs and may end with this function.
void registerHandlers() {
    namespace c = constant;
    // The library's own digests of a Reference hash our canonical form too.
    const internal::LibraryDigestHandler libraryDigest;
    for (const XMLCh* uri : {DSIGConstants::s_unicodeStrURISHA1, DSIGConstants::s_unicodeStrURISHA224,
                             DSIGConstants::s_unicodeStrURISHA256, DSIGConstants::s_unicodeStrURISHA384,
                             DSIGConstants::s_unicodeStrURISHA512, DSIGConstants::s_unicodeStrURIMD5}) {
        XSECPlatformUtils::registerAlgorithmHandler(uri, libraryDigest);
    }
    const Gost94AlgorithmHandler gost94;
    for (const XMLCh* uri : {c::xmldsig_gostr3411, c::xmldsig_cpxmlsec_gostr3411, c::xmldsig_gostr34102001_gostr3411,
                             c::xmldsig_cpxmlsec_gostr34102001_gostr3411}) {
        XSECPlatformUtils::registerAlgorithmHandler(uri, gost94);
    }
    const Gost2012Hash256AlgorithmHandler gost256;
    for (const XMLCh* uri :
         {c::xmldsig_cpxmlsec_gostr34112012_256, c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256}) {
        XSECPlatformUtils::registerAlgorithmHandler(uri, gost256);
    }
    const Gost2012Hash512AlgorithmHandler gost512;
    for (const XMLCh* uri :
         {c::xmldsig_cpxmlsec_gostr34112012_512, c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_512}) {
        XSECPlatformUtils::registerAlgorithmHandler(uri, gost512);
    }
}

void start() {
    try {
        XSECPlatformUtils::Initialise();
        try {
            registerHandlers();
        } catch (...) {
            // Undoes the Initialise that succeeded, so a failed start does not leave the library
            // running. The rethrow then reaches the outer handler, which converts an XSECException
            // and lets other exceptions through.
            XSECPlatformUtils::Terminate();
            throw;
        }
    } catch (const XSECException& e) {
        BOOST_LOG_TRIVIAL(warning) << "init xml signature provider: " << internal::utf8(e.getMsg());
        boost::throw_exception(
            crypto::exception::CryptoException(crypto::exception::CryptoErrors::XmlCryptoProviderNotFound),
            boost::source_location(__FILE__, __LINE__, "initializeXmlSignatureGost"));
    }
}

void stop() {
    XSECPlatformUtils::Terminate();
}

}  // namespace

XmlSignatureInitializer::XmlSignatureInitializer() {
    // If start's exception leaves this constructor, the object was never built: its destructor
    // does not run and no release follows.
    process::acquirePlatform(platformName, start);
}

XmlSignatureInitializer::~XmlSignatureInitializer() {
    process::releasePlatform(platformName, stop);
}

}  // namespace korvo::plugin::xml

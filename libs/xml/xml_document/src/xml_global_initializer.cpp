/*
 * Ties the start and stop of Xerces and Xalan to an object's lifetime, through an acquire and a
 * release under the same platform name.
 */
#include "xml_document/xml_global_initializer.h"

#include "process/process_platform.h"

#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace korvo::plugin::xml {
namespace {

constexpr char platformName[] = "xerces-c+xalan-c";

void start() {
    xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, nullptr, nullptr);
    try {
        xalanc::XalanTransformer::initialize(xalanc::XalanMemMgrs::getDefaultXercesMemMgr());
    } catch (...) {
        // Xalan builds on Xerces, so Xerces starts first and is shut down again if Xalan fails.
        xercesc::XMLPlatformUtils::Terminate();
        throw;
    }
}

void stop() {
    // Reverse order of start: Xalan ends while Xerces still runs.
    xalanc::XalanTransformer::terminate();
    xercesc::XMLPlatformUtils::Terminate();
}

}  // namespace

XmlGlobalInitializer::XmlGlobalInitializer() {
    process::acquirePlatform(platformName, start);
}

XmlGlobalInitializer::~XmlGlobalInitializer() {
    process::releasePlatform(platformName, stop);
}

}  // namespace korvo::plugin::xml

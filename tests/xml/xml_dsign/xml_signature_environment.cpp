#include "xml_document/xml_global_initializer.h"
#include "xml_dsign/xml_signature_initializer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The suites run inside one start of the XML platforms and of the signature library with the GOST handlers, as the
// crypto module's work does.
class XmlSignaturePlatform : public ::testing::Environment {
public:
    void SetUp() override {
        platforms = std::make_unique<korvo::plugin::xml::XmlGlobalInitializer>();
        signatures = std::make_unique<korvo::plugin::xml::XmlSignatureInitializer>();
    }
    void TearDown() override {
        signatures.reset();
        platforms.reset();
    }

private:
    std::unique_ptr<korvo::plugin::xml::XmlGlobalInitializer> platforms;
    std::unique_ptr<korvo::plugin::xml::XmlSignatureInitializer> signatures;
};

[[maybe_unused]] ::testing::Environment* const xmlSignatureEnvironment =
    ::testing::AddGlobalTestEnvironment(new XmlSignaturePlatform);

}  // namespace

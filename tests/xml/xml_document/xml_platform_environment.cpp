#include "xml_document/xml_global_initializer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The suites run inside one start of the XML platforms, as the crypto module's work does.
class XmlPlatform : public ::testing::Environment {
public:
    void SetUp() override { initializer = std::make_unique<korvo::plugin::xml::XmlGlobalInitializer>(); }
    void TearDown() override { initializer.reset(); }

private:
    std::unique_ptr<korvo::plugin::xml::XmlGlobalInitializer> initializer;
};

[[maybe_unused]] ::testing::Environment* const xmlPlatformEnvironment =
    ::testing::AddGlobalTestEnvironment(new XmlPlatform);

}  // namespace

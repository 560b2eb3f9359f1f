#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace korvo::plugin {
namespace {

// One application object for the whole run on the offscreen platform, with a fresh HOME whose user configuration
// names the edition under test (KORVO_TEST_EDITION's, the main edition without it) before anything asks for it. Kept
// until the process ends: the offscreen platform leaves its screen behind when the application object dies.
class TrayApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "tray_tests";
        static char* argv[] = {name, nullptr};
        static const testsupport::TempDir home;
        ::setenv("HOME", home.path().c_str(), 1);
        static const bool configured = [] {
            format::Config config;
            config.format.type = "core";
            const char* edition = std::getenv("KORVO_TEST_EDITION");
            config.format.category = edition != nullptr && *edition != '\0' ? edition : "korvo.plugin";
            return tools::saveConfigFile(config, PathRegistry::userConfigFile());
        }();
        ASSERT_TRUE(configured);
        if (app_ == nullptr) {
            app_ = new QApplication(argc, argv);
        }
    }

private:
    static QApplication* app_;
};

QApplication* TrayApplication::app_ = nullptr;

[[maybe_unused]] ::testing::Environment* const trayApplication =
    ::testing::AddGlobalTestEnvironment(new TrayApplication);

}  // namespace
}  // namespace korvo::plugin

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

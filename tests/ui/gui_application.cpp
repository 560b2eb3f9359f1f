#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace korvo::plugin {
namespace {

// Widgets need one application object for the whole run; the test main has already chosen the offscreen platform.
// HOME is a fresh folder, so the configuration that decides the edition is never the user's. A suite run as the second
// edition (KORVO_TEST_EDITION in its environment, as ctest runs ui_second_edition_tests) writes its category there
// before anything asks for the edition.
// The object is kept until the process ends: Qt's offscreen platform leaves its screen behind when the application
// object is destroyed, which LeakSanitizer would report against these tests.
class GuiApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        static const korvo::plugin::testsupport::TempDir home;
        ::setenv("HOME", home.path().c_str(), 1);
        const char* edition = std::getenv("KORVO_TEST_EDITION");
        if (edition != nullptr && *edition != '\0') {
            static const bool configured = [edition] {
                format::Config config;
                config.format.category = edition;
                return tools::saveConfigFile(config, PathRegistry::userConfigFile());
            }();
            ASSERT_TRUE(configured);
        }
        if (app_ == nullptr) {
            app_ = new QApplication(argc, argv);
        }
    }

private:
    static QApplication* app_;
};

QApplication* GuiApplication::app_ = nullptr;

[[maybe_unused]] ::testing::Environment* const guiApplication = ::testing::AddGlobalTestEnvironment(new GuiApplication);

}  // namespace
}  // namespace korvo::plugin

// Fontconfig keeps a cache for the life of the process that it never frees; that is not ours to report.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

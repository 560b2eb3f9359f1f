// The host's own resources on the offscreen platform: the file-type icons that the shared constants name, the fonts
// that start-up registers and the Russian translation built beside the executable.
#include "shared/constants.h"
#include "testsupport/files.h"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTranslator>

#include <set>
#include <string>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

// One application object for the whole run, kept until the process ends: the offscreen platform leaves its screen
// behind when the application object dies.
class GuiApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "host_resources_tests";
        static char* argv[] = {name, nullptr};
        static QGuiApplication* application = new QGuiApplication(argc, argv);
        (void)application;
    }
};

[[maybe_unused]] ::testing::Environment* const guiApplication = ::testing::AddGlobalTestEnvironment(new GuiApplication);

TEST(HostResourcesTest, EveryFileTypeIconIsA24PixelPicture) {
    std::set<std::string> paths{":/file_extension/error.png"};
    for (const auto& [extension, path] : constant::file_extension_icons) {
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 36u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(24, 24));
        EXPECT_TRUE(image.hasAlphaChannel());
    }
}

// The free fonts are embedded and register; the two that no Debian package lets us ship stay missing, which the
// host ignores.
TEST(HostResourcesTest, FreeFontsRegisterAndTheOthersAreMissing) {
    const struct {
        const char* resource;
        const char* family;  // empty: not shipped
    } fonts[] = {
        {":/font/Segoe UI.ttf", ""},
        {":/font/RobotoMono-Regular.ttf", ""},
        {":/font/roboto-regular.ttf", "Roboto"},
        {":/font/Roboto-Bold.woff2", "Roboto"},
        {":/font/Lato-Regular.ttf", "Lato"},
        {":/font/Lato-Bold.ttf", "Lato"},
    };
    for (const auto& font : fonts) {
        SCOPED_TRACE(font.resource);
        const int id = QFontDatabase::addApplicationFont(font.resource);
        if (*font.family == '\0') {
            EXPECT_EQ(id, -1);
            continue;
        }
        ASSERT_NE(id, -1);
        // The web font of bold Roboto calls its family "RobotoBold".
        EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).join(',').startsWith(font.family))
            << QFontDatabase::applicationFontFamilies(id).join(',').toStdString();
    }
}

// Every text that the host's interface passes through Qt's translation (context "QObject") has a Russian form.
TEST(HostResourcesTest, TranslationCoversEveryInterfaceText) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QString::fromStdString(KORVO_LOCALIZATION_FILE), QString(), QString(), QString()));
    const struct {
        const char* source;
        const char* russian;
    } known[] = {{"About", "О программе"}, {"Cancel", "Отмена"}, {"Close", "Закрыть"},
                 {"Exit", "Выход"},        {"OK", "ОК"},         {"Файл", "Файл"}};
    for (const auto& text : known) {
        EXPECT_EQ(translator.translate("QObject", text.source), QString::fromUtf8(text.russian)) << text.source;
    }

    static const boost::regex call(R"re((?:QObject::tr|translate)\(\s*(?:"QObject",\s*)?"([^"]*)")re");
    int found = 0;
    for (const char* folder : {"src", "libs", "modules"}) {
        for (fs::recursive_directory_iterator it(fs::path(KORVO_SOURCE_DIR) / folder), end; it != end; ++it) {
            const std::string extension = it->path().extension().string();
            if (extension != ".cpp" && extension != ".h") {
                continue;
            }
            const std::string text = testsupport::readFile(it->path());
            for (boost::sregex_iterator match(text.begin(), text.end(), call), last; match != last; ++match) {
                ++found;
                const std::string source = (*match)[1];
                EXPECT_FALSE(translator.translate("QObject", source.c_str()).isEmpty())
                    << source << " in " << it->path().string();
            }
        }
    }
    EXPECT_GE(found, 6);
}

}  // namespace
}  // namespace korvo::plugin

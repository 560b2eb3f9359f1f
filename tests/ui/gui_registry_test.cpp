/*
 * Checks the registry of edition texts and resources against expected values: which category picks
 * which edition, what that edition answers, and whether the pictures and style sheets it names can
 * be loaded. The tests build their own GuiRegistry from a given category and look straight into
 * its impl and impls, except the one for GuiRegistry::instance(), which works on the shared
 * object. The table of expected texts serves both the test of the answers and the test of the
 * style sheets, so a changed name or folder affects both.
 */
#include "ui/gui_registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QRegularExpression>
#include <QString>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvo::plugin::ui {
namespace {

// The edition the suite runs as: the one KORVO_TEST_EDITION names (ui_second_edition_tests), which the GUI
// environment writes into the configuration; without it there is no configuration file, so the main edition.
std::string configuredCategory() {
    // An empty variable counts as unset, the same condition under which the GUI environment writes
    // no configuration; the two must agree, or the expected edition differs from the configured
    // one.
    const char* edition = std::getenv("KORVO_TEST_EDITION");
    return edition != nullptr && *edition != '\0' ? edition : "korvo.plugin";
}

// One edition's expected answers. The category is what the registry is built from; the folder is
// both the expected prefix of every resource path and the only place the style sheet may take
// images from.
struct EditionTexts {
    const char* category;
    std::string name;
    std::string style;
    std::string pinPrompt;
    std::string entity;
    std::string rememberPinText;
    std::string signProgressText;
    std::string signOkText;
    std::string folder;
    std::string xmldsig;
    std::string attached;
    std::string detached;
};

// The placeholders %1% and %2% stay in the expected texts, because the registry hands out the
// patterns unfilled.
const std::vector<EditionTexts> editions = {
    {"korvo.plugin", "KorvoPlugin", ":/korvo_plugin/style.css", "Введите ПИН пользователя от токена \n%1%",
     "%1% \xE2\x80\xA2 S/N %2%", "Запомнить ПИН на сеанс работы с этим токеном", "Создание электронной подписи",
     "Электронная подпись создана", ":/korvo_plugin/", "XMLDSig", "присоединенная", "отсоединенная"},
    {"tavrin.plugin", "Тавринплагин", ":/tavrin_plugin/style.css", "Введите ПИН-код от токена \n%1%", "%1% (S/N %2%)",
     "Запомнить на этот сеанс работы с токеном", "Идет подписание файлов...", "Файлы подписаны", ":/tavrin_plugin/",
     "XMLDSig подпись", "Присоединенная подпись", "Отсоединенная подпись"},
};

TEST(GuiRegistryTest, EachEditionAnswersItsTexts) {
    for (const EditionTexts& e : editions) {
        SCOPED_TRACE(e.category);
        const GuiRegistry registry(e.category);
        // A reference into the registry, valid only as long as the registry of this pass lives.
        const GuiRegistry::Impl& impl = *registry.impl;
        EXPECT_EQ(impl.category(), e.category);
        EXPECT_EQ(impl.name(), e.name);
        EXPECT_EQ(impl.style(), e.style);
        EXPECT_EQ(impl.pinPrompt(), e.pinPrompt);
        EXPECT_EQ(impl.entity(), e.entity);
        EXPECT_EQ(impl.rememberPinText(), e.rememberPinText);
        EXPECT_EQ(impl.signProgressText(), e.signProgressText);
        EXPECT_EQ(impl.signOkText(), e.signOkText);
        EXPECT_EQ(impl.resource("loader.gif"), e.folder + "loader.gif");
        // The path is the folder followed by the name exactly as given: an empty name yields the
        // folder itself, and a name with dots or spaces is neither normalised nor escaped.
        EXPECT_EQ(impl.resource(""), e.folder);
        EXPECT_EQ(impl.resource("sub/../x y.png"), e.folder + "sub/../x y.png");
        EXPECT_EQ(impl.signatureAlias("xmldsig"), e.xmldsig);
        EXPECT_EQ(impl.signatureAlias("attached"), e.attached);
        EXPECT_EQ(impl.signatureAlias("detached"), e.detached);
        // Aliases are looked up by exact text. Another case, a trailing space or an unknown type
        // gives an empty string rather than a near match or an exception.
        for (const char* unknown : {"XMLDSIG", "", "Attached", "cades", "xmldsig "}) {
            EXPECT_EQ(impl.signatureAlias(unknown), "") << unknown;
        }
        EXPECT_EQ(registry.isSecondEdition(), std::string(e.category) == "tavrin.plugin");
    }
}

TEST(GuiRegistryTest, CategoryChoosesEditionExactly) {
    struct Case {
        const char* category;
        const char* chosen;
    };
    // Kept in a variable of its own because the table below stores its c_str(), which must stay
    // valid through the loop.
    const std::string configured = configuredCategory();
    // Only the exact spelling "tavrin.plugin" chooses the second edition; a change of case or a
    // trailing space falls back to the main one. The empty category is different: it leaves the
    // choice to the configuration, so its expected value depends on how the suite is run.
    const std::vector<Case> cases = {
        {"korvo.plugin", "korvo.plugin"},  {"tavrin.plugin", "tavrin.plugin"}, {"Tavrin.Plugin", "korvo.plugin"},
        {"TAVRIN.PLUGIN", "korvo.plugin"}, {"tavrin.plugin ", "korvo.plugin"}, {"plugin", "korvo.plugin"},
        {"", configured.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        const GuiRegistry registry(c.category);
        ASSERT_NE(registry.impl, nullptr);
        EXPECT_EQ(registry.impl->category(), c.chosen);
        // Both editions are present under their own keys whichever one was chosen.
        ASSERT_EQ(registry.impls.size(), 2U);
        EXPECT_EQ(registry.impls.at("korvo.plugin")->category(), "korvo.plugin");
        EXPECT_EQ(registry.impls.at("tavrin.plugin")->category(), "tavrin.plugin");
    }
}

TEST(GuiRegistryTest, UnknownCategoryGetsItsOwnMainEdition) {
    const GuiRegistry unknown("unknown");
    EXPECT_EQ(unknown.impl->category(), "korvo.plugin");
    // The fallback answers as the main edition but is a separate object, not the entry in the map.
    // Code that compares impl with the map's entry can therefore tell an unknown category from the
    // main one, although category() returns the same text for both.
    EXPECT_NE(unknown.impl, unknown.impls.at("korvo.plugin"));
    const GuiRegistry known("korvo.plugin");
    EXPECT_EQ(known.impl, known.impls.at("korvo.plugin"));
}

TEST(GuiRegistryTest, FirstUseFixesTheDeliverablesEdition) {
    const std::string configured = configuredCategory();
    // Called without a category, so the configuration decides. The expectation holds only if no
    // earlier test in this process has created the shared registry with another edition.
    GuiRegistry& first = GuiRegistry::instance();
    EXPECT_EQ(first.impl->category(), configured);
    // Always differs from the configured edition; otherwise the second call could not show that
    // its argument is ignored.
    const char* other = configured == "tavrin.plugin" ? "korvo.plugin" : "tavrin.plugin";
    GuiRegistry& later = GuiRegistry::instance(other);
    EXPECT_EQ(&later, &first);
    EXPECT_EQ(later.impl->category(), configured);
}

// Every file the editions name is in the resources, and the pictures load at their sizes.
TEST(GuiRegistryTest, ResourcesOfBothEditionsLoad) {
    const std::vector<std::string> common = {
        "logo_16x16.png",
        "logo_32x32.png",
        "logo_64x64.png",
        "logo_128x128.png",
        "clear.png",
        "ok.png",
        "error.png",
        "attention.png",
        "token.png",
        "find.png",
        "arrow_down_disabled.png",
        "checkbox_selected.png",
        "checkbox_unselected.png",
        "checkbox_selected_disabled.png",
        "checkbox_unselected_disabled.png",
        "certificate_32x32.png",
    };
    // Pictures that are checked for one edition only, since the arrow names differ between the two
    // folders.
    const std::vector<std::pair<const char*, std::vector<std::string>>> own = {
        {"korvo.plugin", {"arrow_up_default.png", "arrow_down_default.png", "arrow_up_disabled.png"}},
        {"tavrin.plugin", {"arrow_up.png", "arrow_down.png", "clearWrong.png"}},
    };
    // ICO decoding comes from an optional Qt image plugin. Without it the icon is only checked to
    // exist, so the test does not depend on the plugins installed.
    const bool icoReadable = QImageReader::supportedImageFormats().contains("ico");
    for (const auto& [category, extra] : own) {
        SCOPED_TRACE(category);
        const GuiRegistry registry(category);
        std::vector<std::string> pictures = common;
        pictures.insert(pictures.end(), extra.begin(), extra.end());
        for (const std::string& name : pictures) {
            const QString path = QString::fromStdString(registry.impl->resource(name));
            const QImage image(path);
            EXPECT_FALSE(image.isNull()) << name;
            // A size in the file name is a promise about the picture: "logo_16x16.png" must load
            // as 16 by 16. A name without one, such as "token.png", is only checked to load.
            const QRegularExpression sized("_(\\d+)x(\\d+)\\.png$");
            const auto match = sized.match(path);
            if (match.hasMatch()) {
                EXPECT_EQ(image.size(), QSize(match.captured(1).toInt(), match.captured(2).toInt())) << name;
            }
        }
        QMovie loader(QString::fromStdString(registry.impl->resource("loader.gif")));
        EXPECT_TRUE(loader.isValid());
        // More than one frame means that the loader really is an animation.
        EXPECT_GT(loader.frameCount(), 1);
        const QString icon = QString::fromStdString(registry.impl->resource("icon.ico"));
        EXPECT_TRUE(QFile::exists(icon));
        if (icoReadable) {
            EXPECT_FALSE(QImage(icon).isNull());
        }
    }
}

// The style sheets: headed by a line naming the edition, every image they use exists in their own folder, and they
// style every role that the PIN dialog and the busy overlay set.
TEST(GuiRegistryTest, StyleSheetsUseTheirOwnImagesAndCoverThePromptsRoles) {
    const std::vector<const char*> roles = {
        "dialog",        "passwordLine",     "h4Label",         "errorLabel",          "passwordLineEdit",
        "passwordFrame", "passwordCheckBox", "defaultButton",   "cancelButton",        "navFrame",
        "clearButton",   "clearButtonWrong", "progressWrapper", "progressWrapperText",
    };
    for (const EditionTexts& e : editions) {
        SCOPED_TRACE(e.category);
        const GuiRegistry registry(e.category);
        QFile file(QString::fromStdString(registry.impl->style()));
        // Stops the whole test, later editions included, since an unread sheet would only produce
        // misleading failures below.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(file.readAll());
        const QString header = sheet.section('\n', 0, 0);
        EXPECT_TRUE(header.startsWith("/* ") && header.contains(QString::fromStdString(e.name))) << e.name;
        int images = 0;
        // Captures everything up to the closing bracket, so the sheets must write their paths
        // without quotes: a quote would become part of the path and fail the folder check.
        QRegularExpressionMatchIterator urls = QRegularExpression("url\\(([^)]*)\\)").globalMatch(sheet);
        while (urls.hasNext()) {
            const QString url = urls.next().captured(1);
            ++images;
            EXPECT_TRUE(url.startsWith(QString::fromStdString(e.folder))) << url.toStdString();
            EXPECT_TRUE(QFile::exists(url)) << url.toStdString();
        }
        // Without a minimum, a sheet in which the pattern finds nothing would pass the loop above
        // unchecked.
        EXPECT_GE(images, 4);
        for (const char* role : roles) {
            // The closing quote is part of the search, so a rule for "clearButtonWrong" does not
            // count as one for "clearButton".
            EXPECT_TRUE(sheet.contains(QString("[qss=\"%1\"]").arg(role))) << role;
        }
    }
}

}  // namespace
}  // namespace korvo::plugin::ui

/*
 * Pins the plugin's constant tables and ready-made records to literal values, so that a change to
 * a checked entry shows up as a failing test. The icon map and the extension sets are probed by
 * key, size or whole-set comparison; the session config and the message template are checked
 * through their fields and their JSON text. The tests only read the constants, so they may run in
 * any order.
 */
#include "shared/constants.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo::plugin::constant {
namespace {

TEST(ConstantsTest, IconMapHoldsFiftyEntries) {
    EXPECT_EQ(file_extension_icons.size(), 50u);
    // Several extensions share one picture: .cer gets crt.png, .xlsm gets xls.png, and the empty
    // extension, .unw and .p7s all get unw.png.
    const std::pair<std::string, std::string> lookups[] = {
        {".docx", ":/file_extension/doc.png"},      {".p7s", ":/file_extension/unw.png"},
        {".sgn", ":/file_extension/xml+sig.png"},   {".gz", ":/file_extension/gz.png"},
        {"", ":/file_extension/unw.png"},           {".avi", ":/file_extension/avi.png"},
        {".unw", ":/file_extension/unw.png"},       {".cer", ":/file_extension/crt.png"},
        {".jfif", ":/file_extension/jpg.png"},      {".tiff", ":/file_extension/tif.png"},
        {".xlsm", ":/file_extension/xls.png"},      {".pptm", ":/file_extension/ppt.png"},
        {mp4Extension, ":/file_extension/mp4.png"}, {htmlExtension, ":/file_extension/htm.png"},
    };
    for (const auto& [extension, icon] : lookups) {
        const auto it = file_extension_icons.find(extension);
        // Fatal on a miss, because the next line dereferences the iterator.
        ASSERT_NE(it, file_extension_icons.end()) << extension;
        EXPECT_EQ(it->second, icon) << extension;
    }
    // Keys match exactly, with the leading dot and in lower case, so both spellings miss although
    // .docx is present.
    EXPECT_EQ(file_extension_icons.count(".DOCX"), 0u);
    EXPECT_EQ(file_extension_icons.count("docx"), 0u);
    for (const auto& [extension, icon] : file_extension_icons) {
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(icon.rfind(":/file_extension/", 0), 0u) << extension;
    }
}

TEST(ConstantsTest, PictureExtensionSets) {
    EXPECT_EQ(image_file_extensions, (std::set<std::string, std::less<>>{".bmp", ".jpeg", ".jpg", ".png"}));
    EXPECT_EQ(movie_file_extensions, (std::set<std::string, std::less<>>{".gif", ".mng"}));
    EXPECT_EQ(image_file_extensions.count(jpeExtension), 0u);
    EXPECT_EQ(file_extension_icons.count(jpeExtension), 1u);
    EXPECT_EQ(image_file_extensions.count(jpegExtension), 1u);
    EXPECT_EQ(file_extension_icons.count(jpegExtension), 1u);
    EXPECT_EQ(file_extension_icons.count(".mng"), 0u);
}

TEST(ConstantsTest, SessionConfigHoldsSevenBareDependencies) {
    EXPECT_EQ(sessionConfig.format,
              (format::Format{"core", "1.3.19.0", "plugin", "provides core functionality for plugin"}));
    EXPECT_TRUE(sessionConfig.methods.empty());
    EXPECT_TRUE(sessionConfig.meta.empty());
    std::string order;
    for (const auto& dependency : sessionConfig.dependencies) {
        // Only the type is copied into the default record, so equality shows that the dependency
        // sets nothing else that the comparison covers.
        format::Config bare;
        bare.format.type = dependency.format.type;
        EXPECT_EQ(dependency, bare);
        order += dependency.format.type + " ";
    }
    // Fixes order and number together; each type adds a trailing space, hence the one at the end.
    EXPECT_EQ(order, "crypto esmart jacarta nmh rutoken system ws ");
    EXPECT_EQ(json_dto::from_json<format::Config>(json_dto::to_json(sessionConfig)), sessionConfig);
}

TEST(ConstantsTest, MessageTemplateWritesTheDocumentedText) {
    EXPECT_EQ(json_dto::to_json(message),
              R"({"id":"id","module":{"type":"","version":"1.0.0.0"},"method":{"type":"","data":"","result":""},)"
              R"("error":"","code":"","errorMessage":"","node":"node","mode":"","meta":{"format":{"type":"message",)"
              R"("version":"1.0.0.0","category":"","description":""},"id":"","protocol":{"type":"","version":"",)"
              R"("category":"","description":""},"content":{"type":"application/json","charset":"utf8",)"
              R"("transferEncoding":""},"routes":[],"profile":{},"data":{},"userAgent":"","chunk":"","chunks":""}})");
}

}  // namespace
}  // namespace korvo::plugin::constant

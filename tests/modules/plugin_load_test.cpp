#include <QJsonObject>
#include <QPluginLoader>

#include <gtest/gtest.h>

namespace {

struct PluginCase {
    const char* file;
    const char* type;
};

class PluginLoad : public ::testing::TestWithParam<PluginCase> {};

TEST_P(PluginLoad, LoadsWithItsModuleConfigurationAsMetaData) {
    QPluginLoader loader(QString(KORVO_MODULES_DIR "/") + GetParam().file + KORVO_PLUGIN_SUFFIX);
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "plugin");
    const QJsonObject config = meta.value("MetaData").toObject();
    EXPECT_EQ(config.value("format").toObject().value("type").toString(), GetParam().type);
    EXPECT_EQ(config.value("format").toObject().value("version").toString(), "1.3.19.0");
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    EXPECT_NE(loader.instance(), nullptr);
    EXPECT_TRUE(loader.unload());
}

INSTANTIATE_TEST_SUITE_P(Deliverables, PluginLoad,
                         ::testing::Values(PluginCase{"libsealmod", "crypto"}, PluginCase{"libsockmod", "ws"}),
                         [](const auto& info) { return std::string(info.param.type); });

}  // namespace

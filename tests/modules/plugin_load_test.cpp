/*
 * Loads built plug-in libraries through QPluginLoader and checks what a host needs from them. One
 * parameterised test reads a module's embedded metadata, then loads, instantiates and unloads it.
 * The other asks the echo plug-in for the addresses of its error type_info objects and compares
 * them by position with those seen in this process.
 */
#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "process/exception.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <QVariantList>

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

namespace {

struct PluginCase {
    const char* file;
    const char* type;
};

class PluginLoad : public ::testing::TestWithParam<PluginCase> {};

TEST_P(PluginLoad, LoadsWithItsModuleConfigurationAsMetaData) {
    QPluginLoader loader(QString(KORVO_MODULES_DIR "/") + GetParam().file + KORVO_PLUGIN_SUFFIX);
    // Qt reads the metadata from the library file without loading it, so these checks come before
    // load() and run none of the plug-in's code.
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "plugin");
    const QJsonObject config = meta.value("MetaData").toObject();
    EXPECT_EQ(config.value("format").toObject().value("type").toString(), GetParam().type);
    EXPECT_EQ(config.value("format").toObject().value("version").toString(), "1.3.19.0");
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    EXPECT_NE(loader.instance(), nullptr);
    // unload() succeeds only when no other QPluginLoader still holds the same library.
    EXPECT_TRUE(loader.unload());
}

// The type doubles as the test name's suffix, so it must be unique among the cases and hold only
// characters GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Deliverables, PluginLoad,
                         ::testing::Values(PluginCase{"libsealmod", "crypto"}, PluginCase{"libsockmod", "ws"}),
                         [](const auto& info) { return std::string(info.param.type); });

}  // namespace

namespace {

// Each deliverable has its own copy of the core, but the error types are exported from one shared library: a plug-in
// sees the same type identities as the host, so a catch by type works across the boundary on every platform.
TEST(ErrorTypes, OneIdentityPerProcessAcrossThePluginBoundary) {
    QPluginLoader loader(QString(KORVO_TEST_PLUGINS_DIR "/libecho") + KORVO_PLUGIN_SUFFIX);
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    QVariantList pluginIds;
    ASSERT_TRUE(QMetaObject::invokeMethod(loader.instance(), "errorTypeIds", Qt::DirectConnection,
                                          Q_RETURN_ARG(QVariantList, pluginIds)));
    namespace ex = korvo::plugin::exception;
    namespace crypto = korvo::plugin::crypto::exception;
    namespace cryptoki = korvo::plugin::cryptoki::exception;
    // The order must match the list errorTypeIds returns, since the loop pairs entries by index.
    const std::vector<const std::type_info*> ownIds = {&typeid(ex::Exception),
                                                       &typeid(ex::ApplicationException),
                                                       &typeid(ex::XmlException),
                                                       &typeid(ex::LastError),
                                                       &typeid(crypto::CryptoException),
                                                       &typeid(crypto::SystemException),
                                                       &typeid(cryptoki::CryptokiException)};
    ASSERT_EQ(pluginIds.size(), static_cast<int>(ownIds.size()));
    for (std::size_t i = 0; i < ownIds.size(); ++i) {
        // Addresses are compared because type_info equality may go by name on some platforms and
        // would then hide a second copy of a type.
        EXPECT_EQ(pluginIds[static_cast<int>(i)].toULongLong(), reinterpret_cast<qulonglong>(ownIds[i]))
            << ownIds[i]->name();
    }
}

}  // namespace

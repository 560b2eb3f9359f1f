// A "System" error made after the module loader has unloaded the crypto plug-in, whose copy of the back end found the
// provider library last: the error still reads the library's last error and text, and it reads them through the
// error library itself, which stays for the life of the process, never through a copy of the back end that an unload
// takes away. (This platform's dynamic loader keeps a plug-in with unique symbols mapped after the unload, so the
// test asks the fake library staged beside this executable who called it.)
#include "support/wincrypt_test_support.h"

#include "process/crypto_exception.h"
#include "shared/message.h"
#include "shared/modules/handler.h"
#include "shared/modules/module.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <QPluginLoader>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace korvo::plugin::wincrypt_test {
namespace {

TEST(PluginUnload, SystemErrorsOutliveThePluginsCopyOfTheBackEnd) {
    const FakeCapi& fake = wincrypt_test::fake();
    fake.reset();
    const std::string cryptoPro = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
    fake.provider(80, cryptoPro.data(), static_cast<std::uint32_t>(cryptoPro.size()), 0);
    // "Ключ не существует." in CP1251.
    fake.message(0x8009000D, "\xCA\xEB\xFE\xF7 \xED\xE5 \xF1\xF3\xF9\xE5\xF1\xF2\xE2\xF3\xE5\xF2.\r\n");

    // The host's copy of the back end finds the library first.
    EXPECT_EQ(wincrypt::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), nullptr);

    // Then the plug-in's copy, through one of its methods.
    QPluginLoader loader(QString(KORVO_MODULES_DIR "/libsealmod") + KORVO_PLUGIN_SUFFIX);
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    module::Module* root = module::toModule(loader.instance());
    ASSERT_NE(root, nullptr);
    module::IHandler* handler = root->asHandler();
    ASSERT_NE(handler, nullptr);
    const auto message = boost::make_shared<format::Message>();
    message->method.type = "algorithms";
    message->method.data = "Crypto-Pro";
    handler->methodRegistry().at("algorithms")(message);
    EXPECT_GT(fake.calls("CryptEnumProviders"), 0u) << "the plug-in listed the library's providers";

    ASSERT_TRUE(loader.unload());

    wincrypt::SetLastErrorEx(0x8009000D);
    const crypto::exception::SystemException error;
    EXPECT_EQ(static_cast<std::uint32_t>(error.code().value()), 0x8009000Du);
    EXPECT_EQ(error.code().message(), "Ключ не существует.");
    for (const char* function : {"GetLastError", "FormatMessage"}) {
        SCOPED_TRACE(function);
        Dl_info caller{};
        ASSERT_NE(dladdr(fake.caller(function), &caller), 0);
        const std::string file = caller.dli_fname;
        EXPECT_EQ(file.rfind("libkorvo_process"), file.find_last_of('/') + 1) << "called from " << file;
    }
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test

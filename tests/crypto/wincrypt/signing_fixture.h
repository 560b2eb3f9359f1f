#pragma once

#include "wincrypt_backend_support.h"

#include "session/session.h"
#include "shared/cache.h"
#include "wincrypt/certificate.h"

#include <boost/make_shared.hpp>

#include <string>

// Certificates of the stand-in's containers whose keys sign without a window, and the judge of their CMS messages.
namespace korvo::plugin::wincrypt_test {

using capi_test::controlOk;

// The unique container name the stand-in gives a container of that name.
inline std::wstring unique(const std::string& name) {
    return L"\\\\.\\STANDIN\\" + capi_test::wide(name);
}

class SigningFixture : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        clearCache();
    }
    void TearDown() override {
        clearCache();
        BackendTest::TearDown();
    }

    static void clearCache() {
        Cache& cache = Session::instance()->cache();
        while (!cache.entries.empty()) {
            cache.remove(cache.entries.begin()->first);
        }
    }

    // A certificate of a new container with the given keys and extra issuing options (" key-usage=80"), linked to its
    // key-exchange key as installation does; its password (any for a container without one) remembered for the session
    // and asked through the product's prompt, as for a certificate the choosers make.
    boost::shared_ptr<wincrypt::Certificate> issue(const std::string& name, const std::string& keySpec = "1",
                                                   const std::string& type = "80", const std::string& extensions = {}) {
        controlOk("container.create type=" + type + " name=" + name + " keyspec=" + keySpec);
        auto certificate = boost::make_shared<wincrypt::Certificate>(
            controlOk("container.issue type=" + type + " name=" + name + " keyspec=" + (keySpec == "2" ? "2" : "1") +
                      " self=1 store=1 subject=CN=" + name + extensions),
            prompt());
        const NamedProvider link(static_cast<crypto::IProvider::Type>(std::stoi(type)),
                                 type == "81" ? cryptoPro2012Strong : cryptoPro2012, boost::none);
        EXPECT_TRUE(certificate->link(link, unique(name)));
        Session::instance()->cache().store(Cache::key("category_csp", certificate->serialNumber()), "any");
        writeWork(name + ".der", capi_test::toBytes(certificate->raw()));
        return certificate;
    }

    // openssl cms -verify of a message in the work folder; the content it gives back.
    std::string verified(const std::string& message, const std::string& content = {}) {
        std::vector<std::string> args{"cms",       "-verify", "-inform", "DER",  "-binary",
                                      "-noverify", "-in",     message,   "-out", message + ".out"};
        if (!content.empty()) {
            args.insert(args.end(), {"-content", content});
        }
        const capi_test::ToolRun run = openssl(args);
        EXPECT_EQ(run.exitCode, 0) << message << ": " << run.out;
        return capi_test::toString(readWork(message + ".out"));
    }
};

}  // namespace korvo::plugin::wincrypt_test

#include "wincrypt_backend_support.h"

#include "crypto_select/container_password_prompt.h"

#include <cctype>
#include <cstdio>

namespace korvo::plugin::wincrypt_test {

void BackendTest::SetUp() {
    capi_test::CapiTest::SetUp();
}

const crypto::ContainerPasswordPrompt* BackendTest::prompt() {
    return &crypto::containerPasswordPrompt();
}

std::string BackendTest::encoded(const std::string& value) {
    static const std::string plain = ".;=,-_";
    std::string result;
    for (const char c : value) {
        // std::isalnum is undefined for negative values, and a plain char from UTF-8 text may be
        // negative. The unsigned byte also keeps the %02X output to two digits.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || plain.find(c) != std::string::npos) {
            result += c;
        } else {
            // Room for the percent sign, two hex digits and the terminating null: a space becomes
            // "%20", a percent sign "%25".
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            result += escape;
        }
    }
    return result;
}

NamedProvider::NamedProvider(Type type, std::wstring name, boost::optional<std::wstring> container)
    : type_(type), name_(std::move(name)), container_(std::move(container)) {}

boost::optional<std::string> NamedProvider::subjectSignTool() const {
    return boost::none;
}

boost::optional<std::string> NamedProvider::containerPrefix() const {
    return boost::none;
}

std::set<boost::shared_ptr<crypto::IProvider>> NamedProvider::providers(const boost::weak_ptr<Session>&) const {
    return {};
}

std::set<std::wstring> NamedProvider::containers() const {
    return {};
}

std::set<std::string> NamedProvider::algorithms() const {
    return {};
}

std::set<boost::shared_ptr<crypto::ICertificate>> NamedProvider::certificates() const {
    return {};
}

boost::shared_ptr<const crypto::PublicKey> NamedProvider::publicKey() const {
    return {};
}

boost::shared_ptr<cryptoki::Device> NamedProvider::device() const {
    return {};
}

boost::shared_ptr<crypto::ICertificate> NamedProvider::certificate(
    const boost::shared_ptr<crypto::ICertificate>&) const {
    return {};
}

boost::shared_ptr<crypto::IHash> NamedProvider::hash(const boost::shared_ptr<crypto::ICertificate>&,
                                                     boost::string_view) const {
    return {};
}

const crypto::IProvider::Type& NamedProvider::type() const {
    return type_;
}

const std::wstring& NamedProvider::name() const {
    return name_;
}

boost::optional<std::wstring> NamedProvider::container() const {
    return container_;
}

// Lookup by key finds nothing, even when the object was built with a container; the overload
// without arguments is the one that returns it.
boost::optional<std::wstring> NamedProvider::container(const boost::shared_ptr<const crypto::PublicKey>&) const {
    return boost::none;
}

boost::optional<std::wstring> NamedProvider::version() const {
    return boost::none;
}

}  // namespace korvo::plugin::wincrypt_test

#pragma once

#include "crypto_core/i_provider.h"
#include "cryptoki_abi/pkcs11.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace korvo::plugin::cryptoki {

class Device;

namespace constant {
// The token mechanisms that the system names as algorithms, by the name it lists.
extern const std::map<CK_MECHANISM_TYPE, std::string> mechanism_types;
}  // namespace constant

// One token device as a crypto provider: named by the device id, type 0, never narrowed to a container. What it
// lists comes from the device's token; its texts from the provider table's row of the device's model. Made per
// request.
class Provider : public crypto::IProvider {
public:
    // A provider of no device lists the providers of all devices and nothing else.
    explicit Provider(boost::shared_ptr<Device> device);
    ~Provider() override;

    // The row's sign tool; "Рутокен ЭЦП 3.0" for a Rutoken whose firmware is of version 3 or later.
    boost::optional<std::string> subjectSignTool() const override;
    boost::optional<std::string> containerPrefix() const override;
    // One provider per token device of the session, whatever this one's device is.
    std::set<boost::shared_ptr<crypto::IProvider>> providers(const boost::weak_ptr<Session>& session) const override;
    std::set<std::wstring> containers() const override;
    // The names of the token's mechanisms that the system knows; others are logged only.
    std::set<std::string> algorithms() const override;
    std::set<boost::shared_ptr<crypto::ICertificate>> certificates() const override;
    boost::shared_ptr<const crypto::PublicKey> publicKey() const override;
    boost::shared_ptr<Device> device() const override;
    boost::shared_ptr<crypto::ICertificate> certificate(
        const boost::shared_ptr<crypto::ICertificate>& certificate) const override;
    // A digest on the device's token, signed there with the certificate's key when one is given; none without a
    // device.
    boost::shared_ptr<crypto::IHash> hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                          boost::string_view algorithm) const override;
    const Type& type() const override;
    const std::wstring& name() const override;
    boost::optional<std::wstring> container() const override;
    boost::optional<std::wstring> container(const boost::shared_ptr<const crypto::PublicKey>& key) const override;
    // "hardware version: <h> firmware version: <f>".
    boost::optional<std::wstring> version() const override;

private:
    boost::shared_ptr<crypto::IProvider::Info> row() const;

    boost::shared_ptr<Device> device_;
    std::wstring name_;
    Type type_ = 0;
};

}  // namespace korvo::plugin::cryptoki

/*
 * Abstract interface through which Qt's interface cast reaches a token plug-in. A caller takes a
 * device from devices() and passes it back by reference to list, add, find or delete what it
 * holds. Apart from the destructor, the members are pure virtual, so an implementation must supply
 * them all.
 */
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <QtPlugin>

#include <set>
#include <string>

namespace korvo::plugin {

class Session;

namespace crypto {
class ICertificate;
class ICsrCreator;
}  // namespace crypto

namespace cryptoki {
class Device;
class ICryptoki;
}  // namespace cryptoki

namespace module {

// Role of a token module: the devices of one vendor's PKCS#11 library and the keys and certificates on them.
class IToken {
public:
    virtual ~IToken();

    virtual void initialize(std::string name) = 0;
    virtual void setCache(bool enabled, bool reset) const = 0;
    virtual boost::shared_ptr<cryptoki::ICryptoki> cryptoki() const = 0;
    // The weak pointer doesn't keep the session alive: lock it and test the result before each
    // use.
    virtual boost::weak_ptr<Session> session() const = 0;
    // The set orders pointers by ownership, not by device content, so two separate objects
    // describing one device would both stay.
    virtual std::set<boost::shared_ptr<cryptoki::Device>> devices() const = 0;
    virtual std::set<std::string> containers(const cryptoki::Device& device) const = 0;
    virtual std::set<boost::shared_ptr<crypto::ICertificate>> certificates(const cryptoki::Device& device) const = 0;
    virtual bool addCertificate(const cryptoki::Device& device, const crypto::ICertificate& certificate,
                                boost::wstring_view container) const = 0;
    virtual bool deleteCertificate(const cryptoki::Device& device, const crypto::ICertificate& certificate) const = 0;
    virtual boost::shared_ptr<crypto::ICertificate> findCertificate(const cryptoki::Device& device,
                                                                    const crypto::ICertificate& certificate) const = 0;
    // Test the optional itself: an empty name still counts as a result.
    virtual boost::optional<std::wstring> findContainer(const cryptoki::Device& device,
                                                        const crypto::ICertificate& certificate,
                                                        unsigned long* keyType) const = 0;
    virtual boost::shared_ptr<crypto::ICsrCreator> createCsr() const = 0;
    virtual boost::shared_ptr<cryptoki::ICryptoki> createCryptoki() const = 0;
};

}  // namespace module
}  // namespace korvo::plugin

// Must stay at global scope, because the macro specialises Qt's own templates.
Q_DECLARE_INTERFACE(korvo::plugin::module::IToken, "plugin.IToken")

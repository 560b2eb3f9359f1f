#pragma once

#include <boost/shared_ptr.hpp>

// Names that the crypto interfaces mention before the back ends and the crypto module define them.
namespace korvo::plugin {

class Session;
struct FileInfo;

namespace crypto {
class ContainerPasswordPrompt;
class ICertificate;
class ICertificateStore;
class IHash;
class IPrivateKey;
class IProvider;
class PublicKey;
class ICsrCreator;
class SignatureFactory;
class TokenServices;
struct CsrCreatorParams;
struct SignedAttribute;

namespace format {
struct Signature;
struct VerifySignature;
}  // namespace format

// Sets of provider pointers are ordered by the provider order (declared here so that every set of them, wherever
// it is made, sorts the same way); an empty pointer comes first.
bool operator<(const boost::shared_ptr<IProvider>& a, const boost::shared_ptr<IProvider>& b);
}  // namespace crypto

namespace wincrypt {
class Certificate;
}  // namespace wincrypt

namespace cryptoki {
class Certificate;
class Device;
class ICryptoki;

// The device order of the token back end, used by every set of device pointers; an empty pointer comes first.
bool operator<(const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b);
}  // namespace cryptoki

namespace ssl {
class Certificate;
}  // namespace ssl

}  // namespace korvo::plugin

#pragma once

#include "shared/modules/handler.h"
#include "shared/modules/module.h"

#include <QObject>
#include <QVariantList>

#include <atomic>

namespace korvo::plugin::test {

// A handler module for tests. Methods:
//   "echo"             returns the method data;
//   "applicationError" throws ApplicationException with the code in the data (20001 when there is none);
//   "runtimeError"     throws std::runtime_error with the data as its text;
//   "sleep"            sleeps the milliseconds in the data (else in the meta entry "delay", else 100), returns the
//                      data;
//   "fill"             returns as many bytes "f" as the data says;
//   "slowExit"         makes the destruction of the module's static objects at process exit take the milliseconds
//                      in the data;
//   "empty"            an entry without a callable;
//   "meta"             returns the module's meta set as JSON;
//   "registryCalls"    returns how many times methodRegistry() has been called;
//   "cryptoError"      throws CryptoException with the code in the data (30014 when there is none);
//   "cryptokiError"    throws CryptokiException for the PKCS#11 value 0xA0 (CKR_PIN_INCORRECT);
//   "systemError"      throws SystemException for the library code 0x80092004;
//   "xmlError"         throws XmlException with the Application code in the data (20001 when there is none);
//   "writeError"       writes "<code>|<text>" of the data into the request's code and error, "log: <text>" into
//                      its error message, and returns nothing;
//   "lastError"        returns the process's last-error record text.
class EchoModule : public module::Module, private module::IHandler {
    Q_OBJECT
    Q_INTERFACES(korvo::plugin::module::IHandler)
public:
    EchoModule();
    ~EchoModule() override;

    module::IHandler* asHandler() override;

    // Addresses of the error types' identities as this plug-in sees them: Exception, ApplicationException,
    // XmlException, LastError, CryptoException, SystemException, CryptokiException.
    Q_INVOKABLE QVariantList errorTypeIds() const;

private:
    std::string type() const override;
    MethodRegistry methodRegistry() const override;

    int delay() const;

    mutable std::atomic<int> registryCalls_{0};
};

}  // namespace korvo::plugin::test

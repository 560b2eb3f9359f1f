#pragma once

#include "crypto_core/forward.h"
#include "signing/dialog_jobs.h"
#include "signing/signing_params.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

#include <exception>
#include <memory>
#include <string>

namespace korvo::plugin::ui {

// The signature of one "Sign files" click, on a pool thread. It waits for the dialog's job slot (a certificate
// listing may hold it), signs as the request's client and gives the slot back once its outcome is delivered. A
// dialog that is closing or gone ends it unsigned, with the user's cancel. The outcome arrives on the GUI thread, only
// while the job's parent lives: succeeded() or failed(), then ended() before the slot is given back. Create it with
// new and the dialog as its parent, connect, start() it once; it deletes itself once it has ended.
class SigningJob : public QObject {
    Q_OBJECT

public:
    // `shown`: the documents as the dialog showed them, which are what is signed.
    SigningJob(const std::shared_ptr<DialogJobState>& jobs, SigningParams::Sign sign,
               boost::shared_ptr<crypto::ICertificate> certificate, std::string provider, KeptDocuments shown,
               process::RequestClient client, QObject* parent);

    void start();

signals:
    // The method's result text.
    void succeeded(const std::string& result);
    void failed(const std::exception_ptr& error);
    void ended();

private:
    std::weak_ptr<DialogJobState> jobs_;
    SigningParams::Sign sign_;
    boost::shared_ptr<crypto::ICertificate> certificate_;
    std::string provider_;
    KeptDocuments shown_;
    process::RequestClient client_;
};

}  // namespace korvo::plugin::ui

/*
 * Runs one signature on a Worker and reports the outcome through signals. The worker's body gets
 * copies of the job's fields, so it reads nothing from the job object itself; it waits for its
 * turn in the DialogJobState shared with the dialog, then calls the sign function. A result leaves
 * as succeeded, an exception as failed, and the finally handler emits ended and gives the turn
 * back.
 */
#include "signing/signing_job.h"

#include "process/exception.h"
#include "process/request_client.h"
#include "shared/worker.h"

#include <atomic>
#include <utility>

namespace korvo::plugin::ui {

SigningJob::SigningJob(const std::shared_ptr<DialogJobState>& jobs, SigningParams::Sign sign,
                       boost::shared_ptr<crypto::ICertificate> certificate, std::string provider, KeptDocuments shown,
                       process::RequestClient client, QObject* parent)
    : QObject(parent),
      jobs_(jobs),
      sign_(std::move(sign)),
      certificate_(std::move(certificate)),
      provider_(std::move(provider)),
      shown_(std::move(shown)),
      client_(client) {}

void SigningJob::start() {
    // Whether the body took the slot: only then is it given back.
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto* worker = new Worker<std::string>(
        this,
        [state = jobs_, held, sign = sign_, certificate = certificate_, provider = provider_, shown = shown_,
         client = client_]() -> std::string {
            // On false the turn was never taken: the job reports a cancel by the user, and held
            // stays false, so the finally handler gives nothing back.
            if (!DialogJobState::waitToBegin(state)) {
                KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
            }
            held->store(true);
            if (!sign) {
                KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
            }
            const process::RequestClientScope serving(client);
            return sign(certificate, provider, shown);
        });
    worker->addResultHandler([this](const std::string& result) { emit succeeded(result); });
    worker->setErrorHandler([this](const std::exception_ptr& error) { emit failed(error); });
    worker->setFinallyHandler([this, held] {
        // Taken before ended() is emitted, so that the steps after the signal need no member of
        // the job; weak, so that this handler does not keep the state alive.
        const std::weak_ptr<DialogJobState> jobs = jobs_;
        deleteLater();
        emit ended();
        // Last: giving the slot back may end the dialog (a cancel that waited for this job).
        if (held->load()) {
            if (const auto state = jobs.lock()) {
                state->end();
            }
        }
    });
    worker->start();
}

}  // namespace korvo::plugin::ui

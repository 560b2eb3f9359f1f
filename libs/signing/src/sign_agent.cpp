#include "signing/sign_agent.h"

#include "process/exception.h"
#include "process/request_client.h"
#include "ui/request_window.h"

#include <QDialog>

#include <string>

namespace korvo::plugin::ui {

void sign(const SigningParams& params) {
    if (params.documents.size() > maxDialogDocuments) {
        const std::string text =
            "more than " + std::to_string(maxDialogDocuments) + " documents for the signing dialog";
        const exception::ApplicationException e(exception::ApplicationErrors::invalidDataFormat);
        exception::setValue(e, text);
        KORVO_THROW(e << exception::Message_(text));
    }
    SigningParams withClient = params;
    withClient.client = process::currentRequest();
    // "Copy hash" may open a container's key: the password prompt is the request's own, over its dialog.
    if (params.hash) {
        withClient.hash = [hash = params.hash, client = withClient.client](
                              const boost::shared_ptr<crypto::ICertificate>& certificate, const FileInfo& file,
                              const KeptDocument* shown) {
            const process::RequestClientScope serving(client);
            return hash(certificate, file, shown);
        };
    }
    qt::SignAgent agent(std::move(withClient));
    agent.exec();
}

namespace qt {

template <>
StepResult UiAgent<VisualizationDialog, SigningParams>::runDialog() {
    if (cancelled()) {
        return StepResult::failed(cancelledError());
    }
    int code = 0;
    std::exception_ptr documentError;
    {
        const std::unique_ptr<VisualizationDialog> dialog = createVisualizationDialog(std::get<0>(params_));
        // The PIN its signature asks for opens over it.
        markRequestWindow(*dialog, client_.request);
        track(dialog.get());
        // The outcome is judged after the dialog's loop has ended: nothing is thrown through Qt's event loop.
        code = dialog->exec();
        documentError = dialog->documentError();
    }
    if (code == 0) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::cancelledByUser));
    }
    // The reply names the document and says what kept it from being shown (not a regular file, no descriptor left).
    if (code == VisualizationDialog::documentFailed && documentError) {
        std::rethrow_exception(documentError);
    }
    if (code != 1) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::invalidDataFormat));
    }
    return StepResult::answered();
}

template <>
void UiAgent<VisualizationDialog, SigningParams>::cancelStep() {
    cancelled_ = true;
    if (auto* dialog = qobject_cast<VisualizationDialog*>(dialog_)) {
        dialog->finish(QDialog::Rejected);
    }
}

}  // namespace qt
}  // namespace korvo::plugin::ui

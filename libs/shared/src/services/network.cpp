#include "shared/network.h"

#include "shared/exception.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <memory>

namespace korvo::plugin::network {

namespace exception {

NetworkError::NetworkError(const std::string& text) : std::runtime_error(text) {}

TimeoutError::TimeoutError() : NetworkError("network timeout reached") {}

HttpError::HttpError(int status) : NetworkError("bad HTTP status: " + std::to_string(status)), status_(status) {}

}  // namespace exception

namespace {

// Whole milliseconds of the limit; a negative limit has already passed, and Qt timers take an int.
int intervalOf(const boost::posix_time::time_duration& timeout) {
    const long long milliseconds = timeout.total_milliseconds();
    return static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX));
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

std::string post(std::string_view url, std::string_view body, std::string_view contentType,
                 const boost::posix_time::time_duration& timeout) {
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QString::fromUtf8(contentType.data(), static_cast<int>(contentType.size())));
    request.setUrl(QUrl(QString::fromUtf8(url.data(), static_cast<int>(url.size())), QUrl::TolerantMode));
    // Redirects are reported as such, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QTimer timer;
    timer.setInterval(intervalOf(timeout));
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early: the peer gets the whole time-out it was promised.
    timer.setTimerType(Qt::PreciseTimer);
    // Destroyed before the reply's deletion is scheduled: a reply still running is aborted with it.
    QNetworkAccessManager manager;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);

    timer.start();
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        manager.post(request, QByteArray(body.data(), static_cast<int>(body.size()))));
    loop.exec();

    if (!timer.isActive()) {
        KORVO_THROW(exception::TimeoutError());
    }
    if (reply->error() != QNetworkReply::NoError) {
        KORVO_THROW(exception::NetworkError(reply->errorString().toStdString()));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        KORVO_THROW(exception::HttpError(status));
    }
    const QByteArray answer = reply->readAll();
    return std::string(answer.constData(), static_cast<std::size_t>(answer.size()));
}

}  // namespace korvo::plugin::network

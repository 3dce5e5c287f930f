#include "platform/net.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>


namespace fs = std::filesystem;

namespace plat {

fs::path PartFileOf(const fs::path& file) {
  fs::path p = file;
  p += ".part";
  return p;
}

namespace {

int32_t CodeOfError(QNetworkReply::NetworkError e, int httpStatus) {
  if (httpStatus == 404 || httpStatus == 410) return kNetNotFound;
  switch (e) {
    // Our own cancels are known before this; a cancel by the transfer time-out lands here.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError: return kNetTimeout;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError: return kNetCannotConnect;
    case QNetworkReply::ContentNotFoundError: return kNetNotFound;
    default: return kNetDownloadFailed;
  }
}

}  // namespace

int32_t DownloadToFile(const std::string& url, const fs::path& file, const NetProgressFn& progress,
                       const std::atomic<int>* pAbort, int timeoutMs, uint64_t maxBytes) {
  QUrl qurl(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = qurl.scheme().toLower();
  if (!qurl.isValid() || qurl.host().isEmpty() || (scheme != "http" && scheme != "https")) return kNetBadAddress;
  if (file.empty()) return kNetFailed;
  if (pAbort && pAbort->load()) return kNetAborted;

  const fs::path part = PartFileOf(file);
  // A part file left by an earlier run is ours; a link in its place is not followed.
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kNetFailed;
  QFile out;
  if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    ::unlink(part.c_str());
    return kNetFailed;
  }

  QNetworkAccessManager mgr;
  QNetworkRequest req(qurl);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  req.setTransferTimeout(timeoutMs > 0 ? timeoutMs : kNetDefaultTimeoutMs);

  QNetworkReply* reply = mgr.get(req);
  QEventLoop loop;
  bool aborted = false, writeFailed = false, tooLarge = false;
  uint64_t written = 0;
  auto cancel = [&](bool& why) {
    if (aborted || writeFailed || tooLarge) return;
    why = true;
    reply->abort();
  };
  auto store = [&](const QByteArray& chunk) {
    if (chunk.isEmpty()) return;
    written += uint64_t(chunk.size());
    if (maxBytes && written > maxBytes) cancel(tooLarge);
    else if (out.write(chunk) != chunk.size()) cancel(writeFailed);
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { store(reply->readAll()); });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
    if (aborted || writeFailed || tooLarge) return;
    if (maxBytes && total > 0 && uint64_t(total) > maxBytes) {
      cancel(tooLarge);
      return;
    }
    if (pAbort && pAbort->load()) {
      cancel(aborted);
      return;
    }
    if (progress && !progress(uint64_t(received < 0 ? 0 : received), uint64_t(total < 0 ? 0 : total)))
      cancel(aborted);
  });
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (pAbort && pAbort->load()) cancel(aborted);
  });
  poll.start();
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  poll.stop();

  if (!aborted && !writeFailed && !tooLarge && reply->isOpen()) store(reply->readAll());
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError err = reply->error();
  reply->deleteLater();

  int32_t code = kNetOk;
  if (aborted) code = kNetAborted;
  else if (tooLarge) code = kNetTooLarge;
  else if (writeFailed) code = kNetFailed;
  else if (err != QNetworkReply::NoError) code = CodeOfError(err, status);
  else if (status < 200 || status > 299) code = status == 404 || status == 410 ? kNetNotFound : kNetDownloadFailed;
  if (code == kNetOk && !out.flush()) code = kNetFailed;
  out.close();

  std::error_code ec;
  if (code != kNetOk) {
    fs::remove(part, ec);
    return code;
  }
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    return kNetFailed;
  }
  return kNetOk;
}

}  // namespace plat

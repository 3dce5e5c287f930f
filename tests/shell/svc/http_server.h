/*
 * Answers HTTP requests on a loopback port with canned responses from a thread of its own, so a
 * test may block in a download while the answer is produced. The constructor moves a context
 * object to that thread and opens the listening socket there, so the socket handlers run there
 * too. Test code sets routes and reads the request log from its own thread, and one mutex guards
 * both against the handlers. The port is written before the constructor returns, so it is read
 * without the lock.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the download tests, serving fixed routes from its own thread.
#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace shellsvc_test {

struct Route {
  int status = 200;
  QByteArray body;
  // When >= 0: announce the whole body but send only this many bytes, then keep the connection open.
  qint64 stallAfter = -1;
};

class HttpServer {
 public:
  HttpServer() {
    m_ctx.moveToThread(&m_thread);
    m_thread.start();
    // Blocking, so m_port is valid once the constructor returns. The server is created inside the
    // thread because a Qt socket belongs to the thread that made it.
    QMetaObject::invokeMethod(&m_ctx, [this] { Listen(); }, Qt::BlockingQueuedConnection);
  }
  ~HttpServer() {
    // Sockets and server have to go in their own thread while its event loop still runs, hence
    // before quit().
    QMetaObject::invokeMethod(&m_ctx, [this] {
      for (QTcpSocket* s : m_ctx.findChildren<QTcpSocket*>()) s->abort();
      delete m_server;
      m_server = nullptr;
    }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
  }
  quint16 Port() const { return m_port; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
  void Set(const std::string& path, Route r) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_routes[path] = std::move(r);
  }
  // Request targets (path with query) in arrival order.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_requests;
  }

 private:
  void Listen() {
    m_server = new QTcpServer(&m_ctx);
    m_server->listen(QHostAddress::LocalHost, 0);
    m_port = m_server->serverPort();
    QObject::connect(m_server, &QTcpServer::newConnection, &m_ctx, [this] {
      while (QTcpSocket* s = m_server->nextPendingConnection()) {
        // The socket starts as a child of the server; under the context it outlives m_server.
        s->setParent(&m_ctx);
        // One buffer per connection, since a request head may arrive in several reads; it is freed
        // with its socket.
        auto* buf = new QByteArray;
        QObject::connect(s, &QObject::destroyed, [buf] { delete buf; });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
          buf->append(s->readAll());
          int end = buf->indexOf("\r\n\r\n");
          if (end < 0) return;
          QList<QByteArray> first = buf->left(buf->indexOf("\r\n")).split(' ');
          std::string target = first.size() > 1 ? first[1].toStdString() : "/";
          buf->clear();
          Answer(s, target);
        });
      }
    });
  }
  void Answer(QTcpSocket* s, const std::string& target) {
    Route r;
    bool found;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_requests.push_back(target);
      // "/a.xml?timestamp=1a" finds the route "/a.xml". Without a '?', find gives npos and substr
      // keeps the whole target.
      std::string path = target.substr(0, target.find('?'));
      auto it = m_routes.find(path);
      found = it != m_routes.end();
      // Copied, so the lock is not held while writing and a later Set cannot change this answer.
      if (found) r = it->second;
    }
    if (!found) r = Route{404, "not found", -1};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: application/octet-stream\r\n" +
                      "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    s->write(head);
    if (r.stallAfter >= 0) {
      s->write(r.body.left(r.stallAfter));
      return;  // the rest never comes
    }
    s->write(r.body);
    // Closes after the pending bytes are written, so the body is not cut short.
    s->disconnectFromHost();
  }

  QThread m_thread;
  QObject m_ctx;
  QTcpServer* m_server = nullptr;
  quint16 m_port = 0;
  std::mutex m_mutex;
  std::map<std::string, Route> m_routes;
  std::vector<std::string> m_requests;
};

}  // namespace shellsvc_test

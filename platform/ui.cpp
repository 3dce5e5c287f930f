#include "platform/ui.h"

#include "platform/msgtarget.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRect>
#include <QThread>
#include <QWindow>
#include <QTimer>
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace plat {
namespace {

std::mutex g_seamMutex;
ModalHandler g_modalHandler;
FileDialogHandler g_fileHandler;
FolderDialogHandler g_folderHandler;
ColorDialogHandler g_colorHandler;

template <class T>
T Copy(const T& handler) {
  std::lock_guard lock(g_seamMutex);
  return handler;
}

template <class T>
T Store(T& slot, T handler) {
  std::lock_guard lock(g_seamMutex);
  return std::exchange(slot, std::move(handler));
}

}  // namespace

// ---- modal loops ----

int RunModal(QDialog* dlg) {
  if (!dlg) return -1;
  if (ModalHandler handler = Copy(g_modalHandler)) return handler(dlg);
  // Over a window that a graphics view shows scaled, a dialog stays a window of its own (placed on screen,
  // modal, moved by its own drag) instead of being drawn into the view.
  if (QGraphicsProxyWidget* proxy = dlg->graphicsProxyWidget()) {
    const QPoint at = dlg->pos();
    proxy->setWidget(nullptr);
    delete proxy;
    // Made a window again under the same parent, the flag keeps it from being embedded anew.
    dlg->setWindowFlags(dlg->windowFlags() | Qt::BypassGraphicsProxyWidget);
    dlg->move(at);
  }
  int code = dlg->exec();
  return code == QDialog::Rejected ? IDCANCEL : code;
}

void EndModal(QDialog* dlg, int code) {
  if (dlg) dlg->done(code);
}

ModalHandler SetModalHandler(ModalHandler handler) { return Store(g_modalHandler, std::move(handler)); }

// ---- windows shown scaled ----

QWidget* ShownWindow(QWidget* w) {
  if (!w) return nullptr;
  QWidget* top = w->window();
  if (const QGraphicsProxyWidget* proxy = top->graphicsProxyWidget())
    if (const QGraphicsScene* scene = proxy->scene())
      if (!scene->views().isEmpty()) return scene->views().constFirst()->window();
  return top;
}

QRect ShownScreenRect(const QWidget* w) {
  const QWidget* top = w->window();
  // Both corners through the mapping: a view's scale applies to the size as well.
  const QPoint tl = top->mapToGlobal(QPoint(0, 0));
  const QPoint br = top->mapToGlobal(QPoint(top->width(), top->height()));
  return QRect(tl, br - QPoint(1, 1));
}

void StartWindowMove(QWidget* w) {
  if (QWidget* shown = ShownWindow(w))
    if (QWindow* handle = shown->windowHandle()) handle->startSystemMove();
}

// ---- timers ----

namespace {

// Timers live on the UI thread with their windows; the map is only touched there.
std::map<std::pair<HWND, std::uintptr_t>, QTimer*> g_timers;

}  // namespace

int SetTimer(HWND hwnd, std::uintptr_t id, unsigned ms) {
  QObject* owner = FromHandle(hwnd);
  if (!owner) return 0;
  if (owner->thread() != QThread::currentThread()) return 0;
  QTimer*& timer = g_timers[{hwnd, id}];
  if (!timer) {
    QTimer* t = new QTimer(owner);
    timer = t;
    QObject::connect(t, &QTimer::timeout, t, [hwnd, id] { SendMessage(hwnd, WM_TIMER, id, 0); });
    // The window's destruction takes its timers with it; forget them then.
    QObject::connect(t, &QObject::destroyed, [hwnd, id, t] {
      auto it = g_timers.find({hwnd, id});
      if (it != g_timers.end() && it->second == t) g_timers.erase(it);
    });
  }
  timer->start(int(std::clamp(ms, 10u, 0x7FFFFFFFu)));
  return 1;
}

int KillTimer(HWND hwnd, std::uintptr_t id) {
  auto it = g_timers.find({hwnd, id});
  if (it == g_timers.end()) return 0;
  QTimer* t = it->second;
  g_timers.erase(it);
  t->stop();
  t->deleteLater();  // may be called from this timer's own tick
  return 1;
}

// ---- file, folder and colour dialogs ----

QStringList FileFilterToQt(const std::u16string& filter) {
  QStringList out;
  const QStringList parts = QString::fromStdU16String(filter).split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString desc = parts[i];
    if (desc.isEmpty()) break;  // "||" ends the list
    QStringList patterns;
    for (QString p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      p = p.trimmed();
      if (p == u"*.*") p = QStringLiteral("*");
      if (!p.isEmpty()) patterns << p;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    out << desc + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return out;
}

QString DefaultSuffix(const std::u16string& ext) {
  QString s = QString::fromStdU16String(ext);
  while (s.startsWith(u'.')) s.remove(0, 1);
  return s;
}

bool ShowFileDialog(QWidget* parent, const FileDialogRequest& req, std::u16string& path) {
  if (FileDialogHandler handler = Copy(g_fileHandler)) return handler(req, path);
  // Owned by the window the user sees: a dialog owned inside a scaling view would be drawn into it.
  QFileDialog dlg(ShownWindow(parent));
  dlg.setAcceptMode(req.bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(req.bSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dlg.setOption(QFileDialog::HideNameFilterDetails, true);
  dlg.setOption(QFileDialog::DontConfirmOverwrite, !req.bOverwritePrompt);
  const QStringList filters = FileFilterToQt(req.strFilter);
  if (!filters.isEmpty()) dlg.setNameFilters(filters);
  dlg.setDefaultSuffix(DefaultSuffix(req.strDefExt));
  const QString name = QString::fromStdU16String(req.strFileName);
  if (!name.isEmpty() && !name.contains(u'*') && !name.contains(u'?')) dlg.selectFile(name);
  if (dlg.exec() != QDialog::Accepted) return false;
  const QStringList files = dlg.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return false;
  path = files.first().toStdU16String();
  return true;
}

bool BrowseFolder(QWidget* parent, std::u16string& path) {
  if (FolderDialogHandler handler = Copy(g_folderHandler)) return handler(path);
  const QString dir = QFileDialog::getExistingDirectory(ShownWindow(parent));
  if (dir.isEmpty()) return false;
  path = dir.toStdU16String();
  return true;
}

bool ChooseColor(QWidget* parent, std::uint32_t& clr) {
  if (ColorDialogHandler handler = Copy(g_colorHandler)) {
    std::uint32_t chosen = clr;
    if (!handler(ColorDialogCall{clr}, chosen)) return false;
    clr = chosen & 0xFFFFFF;
    return true;
  }
  const QColor initial(int(clr & 0xFF), int((clr >> 8) & 0xFF), int((clr >> 16) & 0xFF));
  const QColor c = QColorDialog::getColor(initial, ShownWindow(parent));
  if (!c.isValid()) return false;
  clr = std::uint32_t(c.red()) | std::uint32_t(c.green()) << 8 | std::uint32_t(c.blue()) << 16;
  return true;
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) { return Store(g_fileHandler, std::move(handler)); }
FolderDialogHandler SetFolderDialogHandler(FolderDialogHandler handler) { return Store(g_folderHandler, std::move(handler)); }
ColorDialogHandler SetColorDialogHandler(ColorDialogHandler handler) { return Store(g_colorHandler, std::move(handler)); }

}  // namespace plat

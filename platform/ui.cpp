#include "platform/ui.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <mutex>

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
void Store(T& slot, T handler) {
  std::lock_guard lock(g_seamMutex);
  slot = std::move(handler);
}

}  // namespace

// ---- modal loops ----

int RunModal(QDialog* dlg) {
  if (!dlg) return -1;
  if (ModalHandler handler = Copy(g_modalHandler)) return handler(dlg);
  int code = dlg->exec();
  return code == QDialog::Rejected ? IDCANCEL : code;
}

void EndModal(QDialog* dlg, int code) {
  if (dlg) dlg->done(code);
}

void SetModalHandler(ModalHandler handler) { Store(g_modalHandler, std::move(handler)); }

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
  QFileDialog dlg(parent);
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
  const QString dir = QFileDialog::getExistingDirectory(parent);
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
  const QColor c = QColorDialog::getColor(initial, parent);
  if (!c.isValid()) return false;
  clr = std::uint32_t(c.red()) | std::uint32_t(c.green()) << 8 | std::uint32_t(c.blue()) << 16;
  return true;
}

void SetFileDialogHandler(FileDialogHandler handler) { Store(g_fileHandler, std::move(handler)); }
void SetFolderDialogHandler(FolderDialogHandler handler) { Store(g_folderHandler, std::move(handler)); }
void SetColorDialogHandler(ColorDialogHandler handler) { Store(g_colorHandler, std::move(handler)); }

// ---- text in a rectangle ----

namespace {

const QString kEllipsis = QStringLiteral("...");

QString ResolvePrefixes(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'&') {
      if (i + 1 < s.size()) out += s[++i];  // "&&" gives '&'; a final '&' is dropped
    } else {
      out += s[i];
    }
  }
  return out;
}

QString ExpandTabs(const QString& line) {
  QString out;
  for (QChar c : line) {
    if (c == u'\t') {
      do out += u' ';
      while (out.size() % 8 != 0);
    } else {
      out += c;
    }
  }
  return out;
}

// The longest start of the line (whole characters) that fits with "..." after it.
QString Elide(const QFontMetrics& fm, const QString& line, int avail) {
  if (fm.horizontalAdvance(line) <= avail) return line;
  if (fm.horizontalAdvance(kEllipsis) > avail) return QString();
  QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, line);
  bf.toEnd();
  for (qsizetype pos = bf.toPreviousBoundary(); pos > 0; pos = bf.toPreviousBoundary()) {
    QString candidate = line.left(pos) + kEllipsis;
    if (fm.horizontalAdvance(candidate) <= avail) return candidate;
  }
  return kEllipsis;
}

// Greedy word wrap on spaces; a word is never split, so every line takes at least one word.
void WrapParagraph(const QFontMetrics& fm, const QString& para, int avail, std::vector<QString>& lines) {
  struct Token {
    QString pre;  // spaces before the word
    QString word;
  };
  std::vector<Token> tokens;
  const qsizetype n = para.size();
  qsizetype i = 0;
  while (i < n) {
    const qsizetype s = i;
    while (i < n && para[i] == u' ') ++i;
    const QString pre = para.mid(s, i - s);
    if (i >= n) {
      if (tokens.empty()) tokens.push_back({pre, QString()});
      break;  // spaces after the last word are not drawn
    }
    const qsizetype w = i;
    while (i < n && para[i] != u' ') ++i;
    tokens.push_back({pre, para.mid(w, i - w)});
  }
  if (tokens.empty()) {
    lines.push_back(QString());
    return;
  }
  QString line = tokens[0].pre + tokens[0].word;
  for (size_t k = 1; k < tokens.size(); ++k) {
    QString candidate = line + tokens[k].pre + tokens[k].word;
    if (fm.horizontalAdvance(candidate) <= avail) {
      line = std::move(candidate);
    } else {
      lines.push_back(line);
      line = tokens[k].word;
    }
  }
  lines.push_back(line);
}

}  // namespace

TextLayout LayoutText(const QFontMetrics& fm, const QString& text, const QRect& rc, unsigned format) {
  TextLayout layout;
  layout.lineHeight = fm.height();
  const bool single = format & DT_SINGLELINE;
  const int avail = rc.width();

  QString s = (format & DT_NOPREFIX) ? text : ResolvePrefixes(text);
  std::vector<QString> paragraphs;
  if (single) {
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(u'\r', u' ');
    s.replace(u'\n', u' ');
    paragraphs.push_back(s);
  } else {
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    for (const QString& p : s.split(u'\n')) paragraphs.push_back(p);
  }

  std::vector<QString> lines;
  for (QString& p : paragraphs) {
    if (format & DT_EXPANDTABS) p = ExpandTabs(p);
    if (!single && (format & DT_WORDBREAK))
      WrapParagraph(fm, p, avail, lines);
    else
      lines.push_back(p);
  }

  const int lh = layout.lineHeight;
  int top = rc.top();
  if (single && (format & DT_VCENTER))
    top = rc.top() + (rc.height() - lh) / 2;
  else if (single && (format & DT_BOTTOM))
    top = rc.top() + rc.height() - lh;

  int maxWidth = 0;
  int y = top;
  for (QString& line : lines) {
    if (format & DT_END_ELLIPSIS) line = Elide(fm, line, avail);
    TextLine tl;
    tl.width = fm.horizontalAdvance(line);
    tl.text = std::move(line);
    tl.y = y;
    if (format & DT_CENTER)
      tl.x = rc.left() + (avail - tl.width) / 2;
    else if (format & DT_RIGHT)
      tl.x = rc.left() + avail - tl.width;
    else
      tl.x = rc.left();
    maxWidth = std::max(maxWidth, tl.width);
    layout.lines.push_back(std::move(tl));
    y += lh;
  }
  const int textHeight = int(layout.lines.size()) * lh;
  layout.height = (single && (format & (DT_VCENTER | DT_BOTTOM))) ? top - rc.top() + lh : textHeight;
  layout.bounds = QRect(rc.left(), rc.top(), maxWidth, textHeight);
  return layout;
}

int DrawText(QPainter& painter, const QString& text, QRect& rc, unsigned format) {
  const QFontMetrics fm(painter.font(), painter.device());
  const TextLayout layout = LayoutText(fm, text, rc, format);
  if (format & DT_CALCRECT) {
    rc = layout.bounds;
    return layout.height;
  }
  painter.save();
  if (!(format & DT_NOCLIP)) painter.setClipRect(rc, Qt::IntersectClip);
  for (const TextLine& line : layout.lines) {
    if (!line.text.isEmpty()) painter.drawText(QPoint(line.x, line.y + fm.ascent()), line.text);
  }
  painter.restore();
  return layout.height;
}

int DrawText(QPainter& painter, const std::u16string& text, QRect& rc, unsigned format) {
  return DrawText(painter, QString::fromStdU16String(text), rc, format);
}

}  // namespace plat

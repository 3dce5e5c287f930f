#include "shell/scalehost.h"

#include <QCloseEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <cmath>

CScaleHost::CScaleHost(QWidget* content, double scale) : m_pContent(content), m_scale(scale) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(content->windowTitle());
  setWindowIcon(content->windowIcon());
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing | QPainter::TextAntialiasing);
  setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
  setFocusPolicy(Qt::StrongFocus);
  auto* scene = new QGraphicsScene(this);
  const QSize size = content->size();
  scene->setSceneRect(0, 0, size.width(), size.height());
  setScene(scene);
  content->move(0, 0);
  m_pProxy = scene->addWidget(content, Qt::Window | Qt::FramelessWindowHint);
  m_pProxy->setPos(0, 0);
  // Inside the view the content is always shown (a hidden window would leave the host empty); the host is
  // what is shown and hidden.
  content->show();
  m_pProxy->setFocus();
  setTransform(QTransform::fromScale(scale, scale));
  // Rounded down, so that the host never exceeds the area the scale was chosen for.
  setFixedSize(int(std::floor(size.width() * scale)), int(std::floor(size.height() * scale)));
}

CScaleHost::~CScaleHost() { Release(); }

void CScaleHost::Release() {
  if (!m_pProxy) return;
  // The proxy would delete the content with itself.
  m_pProxy->setWidget(nullptr);
  delete m_pProxy;
  m_pProxy = nullptr;
  if (m_pContent) m_pContent->hide();
  m_pContent = nullptr;
}

void CScaleHost::closeEvent(QCloseEvent* e) {
  // The window manager's close is the content's close: it decides whether the window hides or the program ends.
  e->ignore();
  if (m_pContent) m_pContent->close();
}

#pragma once
// A frameless top-level window that shows a fixed-size window scaled down by one factor, for screens whose
// available area is smaller than that window: a graphics view with the window in a proxy. Input reaches the
// window's controls at the scaled points, mapToGlobal gives the scaled screen points, and the window's
// own show, hide and move calls are to be made on the host (plat::ShownWindow).
#include <QGraphicsView>

class QGraphicsProxyWidget;

class CScaleHost : public QGraphicsView {
 public:
  // content: a top-level widget of fixed size; it stays owned by the caller (Release before deleting it).
  CScaleHost(QWidget* content, double scale);
  ~CScaleHost() override;
  double Scale() const { return m_scale; }
  QWidget* Content() const { return m_pContent; }
  // Takes the content out of the view again (a hidden top-level widget of its own); the host is empty then.
  void Release();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QGraphicsProxyWidget* m_pProxy = nullptr;
  QWidget* m_pContent = nullptr;
  double m_scale;
};

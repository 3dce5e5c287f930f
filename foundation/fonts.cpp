#include "foundation/fonts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "foundation/config.h"

CUiFont g_fntPage, g_fntTitle, g_fntLight, g_fntUi, g_fntSmall, g_fntCustom;

const QFont& CUiFont::Font() const {
  if (m_font) return *m_font;
  static const QFont* fallback = new QFont();  // lives for the process: never destroyed after the application
  return *fallback;
}

QFont MakeLogFont(int height, int weight, const std::u16string& face) {
  QFont f(QString::fromStdU16String(face));
  f.setWeight(weight <= 0 ? QFont::Normal : QFont::Weight(std::clamp(weight, 1, 1000)));
  if (height < 0) {
    f.setPixelSize(-height);
  } else if (height > 0) {
    // Scale the em so that ascent + descent come to the requested cell height.
    constexpr int kProbe = 1000;
    f.setPixelSize(kProbe);
    const qreal cell = QFontMetricsF(f).height();
    const int em = cell > 0 ? int(std::lround(height * qreal(kProbe) / cell)) : height;
    f.setPixelSize(std::max(1, em));
  }
  return f;
}

int CreateUiFont(int height, int weight, CUiFont& font, const std::u16string& face) {
  font.Attach(MakeLogFont(height, weight, face));
  return font.IsMade() ? 1 : 0;
}

int CreateUiFonts() {
  size_t len = 0;
  while (len < std::size(gVar.szFontName) && gVar.szFontName[len] != 0) ++len;
  const std::u16string custom(gVar.szFontName, len);
  if (!custom.empty()) {
    CreateUiFont(24, 100, g_fntCustom, custom);
    CreateUiFont(24, 100, g_fntUi, custom);
    CreateUiFont(24, 100, g_fntSmall, custom);
    return 1;
  }
  CreateUiFont(34, 200, g_fntTitle, u"Open Sans ExtraBold");
  CreateUiFont(20, 100, g_fntLight, u"Open Sans Light");
  CreateUiFont(28, 100, g_fntUi, u"Open Sans Semibold");
  CreateUiFont(22, 100, g_fntSmall, u"Open Sans Semibold");
  return 1;
}

void RemoveUiFonts() {
  for (CUiFont* f : {&g_fntPage, &g_fntTitle, &g_fntLight, &g_fntUi, &g_fntSmall, &g_fntCustom}) f->Release();
}

#include "foundation/fonts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/background.h"
#include "foundation/config.h"

CUiFont g_fntPage, g_fntTitle, g_fntLight, g_fntUi, g_fntSmall, g_fntCustom;

namespace {

// Guards the building of planned fonts.
std::mutex& PlanLock() {
  static std::mutex m;
  return m;
}

constexpr int kProbe = 1000;

using FaceKey = std::pair<std::u16string, int>;  // face, QFont weight

// Cell height of each face and weight at the probe size, measured once; a measure under way on another
// thread is a future not yet ready.
std::mutex g_cellLock;
std::map<FaceKey, std::shared_future<qreal>> g_cells;
CBackgroundWork g_measuring;  // the workers of PrepareLogFonts

QFont FaceFont(const std::u16string& face, int weight) {
  QFont f(QString::fromStdU16String(face));
  f.setWeight(weight <= 0 ? QFont::Normal : QFont::Weight(std::clamp(weight, 1, 1000)));
  return f;
}

qreal MeasureCell(QFont f) {
  f.setPixelSize(kProbe);
  return QFontMetricsF(f).height();
}

// Keeps the promise of a face's cell height: the measure, or what stopped it.
void MeasureInto(std::promise<qreal>& cell, const QFont& f) {
  try {
    cell.set_value(MeasureCell(f));
  } catch (...) {
    cell.set_exception(std::current_exception());
  }
}

qreal ProbeCell(const QFont& f, const std::u16string& face) {
  const FaceKey key{face, f.weight()};
  std::promise<qreal> mine;
  std::shared_future<qreal> cell;
  bool measure = false;
  {
    std::lock_guard<std::mutex> lk(g_cellLock);
    auto it = g_cells.find(key);
    if (it == g_cells.end()) {
      it = g_cells.emplace(key, mine.get_future().share()).first;
      measure = true;
    }
    cell = it->second;
  }
  if (measure) MeasureInto(mine, f);
  return cell.get();
}

// The UI font objects CreateUiFonts fills, with their fonts.
std::vector<std::pair<CUiFont*, LogFontSpec>> UiFontPlan() {
  size_t len = 0;
  while (len < std::size(gVar.szFontName) && gVar.szFontName[len] != 0) ++len;
  const std::u16string custom(gVar.szFontName, len);
  if (!custom.empty())
    return {{&g_fntCustom, {24, 100, custom}}, {&g_fntUi, {24, 100, custom}}, {&g_fntSmall, {24, 100, custom}}};
  return {{&g_fntTitle, {34, 200, u"Open Sans ExtraBold"}},
          {&g_fntLight, {20, 100, u"Open Sans Light"}},
          {&g_fntUi, {28, 100, u"Open Sans Semibold"}},
          {&g_fntSmall, {22, 100, u"Open Sans Semibold"}}};
}

}  // namespace

CUiFont::~CUiFont() = default;

bool CUiFont::IsMade() const {
  if (m_pReady.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lk(PlanLock());
  return m_font || m_plan;
}

const QFont& CUiFont::Font() const {
  if (const QFont* f = m_pReady.load(std::memory_order_acquire)) return *f;
  {
    std::lock_guard<std::mutex> lk(PlanLock());
    if (!m_font && m_plan) m_font = std::make_unique<QFont>(MakeLogFont(*m_plan));
    if (m_font) {
      m_pReady.store(m_font.get(), std::memory_order_release);
      return *m_font;
    }
  }
  static const QFont* fallback = new QFont();  // lives for the process: never destroyed after the application
  return *fallback;
}

void CUiFont::Attach(const QFont& font) {
  std::lock_guard<std::mutex> lk(PlanLock());
  m_pReady.store(nullptr, std::memory_order_release);
  m_plan.reset();
  m_font = std::make_unique<QFont>(font);
}

void CUiFont::Plan(LogFontSpec spec) {
  std::lock_guard<std::mutex> lk(PlanLock());
  m_pReady.store(nullptr, std::memory_order_release);
  m_font.reset();
  m_plan = std::make_unique<LogFontSpec>(std::move(spec));
}

void CUiFont::Release() {
  std::lock_guard<std::mutex> lk(PlanLock());
  m_pReady.store(nullptr, std::memory_order_release);
  m_plan.reset();
  m_font.reset();
}

QFont MakeLogFont(int height, int weight, const std::u16string& face) {
  QFont f = FaceFont(face, weight);
  if (height < 0) {
    f.setPixelSize(-height);
  } else if (height > 0) {
    // Scale the em so that ascent + descent come to the requested cell height.
    const qreal cell = ProbeCell(f, face);
    const int em = cell > 0 ? int(std::lround(height * qreal(kProbe) / cell)) : height;
    f.setPixelSize(std::max(1, em));
  }
  return f;
}

void PrepareLogFonts(std::vector<LogFontSpec> specs) {
  // Each face and weight not measured yet, with the promise its waiters hold.
  std::vector<std::pair<QFont, std::promise<qreal>>> todo;
  {
    std::lock_guard<std::mutex> lk(g_cellLock);
    for (const LogFontSpec& s : specs) {
      if (s.height <= 0) continue;
      QFont f = FaceFont(s.face, s.weight);
      const FaceKey key{s.face, f.weight()};
      if (g_cells.count(key)) continue;
      std::promise<qreal> p;
      g_cells.emplace(key, p.get_future().share());
      todo.emplace_back(std::move(f), std::move(p));
    }
  }
  if (todo.empty()) return;
  g_measuring.Start([todo = std::move(todo)]() mutable {
    for (auto& [font, promise] : todo) MeasureInto(promise, font);
  });
}

void WaitLogFontWork() { g_measuring.Wait(); }

int CreateUiFont(int height, int weight, CUiFont& font, const std::u16string& face) {
  font.Plan({height, weight, face});
  return font.IsMade() ? 1 : 0;
}

std::vector<LogFontSpec> UiFontSpecs() {
  std::vector<LogFontSpec> out;
  for (auto& [font, spec] : UiFontPlan()) out.push_back(std::move(spec));
  return out;
}

int CreateUiFonts() {
  for (auto& [font, spec] : UiFontPlan()) font->Plan(std::move(spec));
  return 1;
}

void RemoveUiFonts() {
  WaitLogFontWork();
  for (CUiFont* f : {&g_fntPage, &g_fntTitle, &g_fntLight, &g_fntUi, &g_fntSmall, &g_fntCustom}) f->Release();
}

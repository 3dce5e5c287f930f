#pragma once
// The UI fonts, made once after the configuration has been read ("FontName" chooses the face).
#include <QFont>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A font from a font-call description (see MakeLogFont).
struct LogFontSpec {
  int height = 0;
  int weight = 0;
  std::u16string face;
};

// A font object that may hold no font yet. A planned font counts as made and is built by MakeLogFont on its
// first use, so that describing a font costs nothing until it is drawn or measured. Safe to read from any
// thread; set (Attach, Plan, Release) while no other thread reads it.
class CUiFont {
 public:
  CUiFont() = default;
  CUiFont(const CUiFont&) = delete;
  CUiFont& operator=(const CUiFont&) = delete;
  ~CUiFont();

  bool IsMade() const;
  // The font; the application's default font while none is made.
  const QFont& Font() const;
  operator const QFont&() const { return Font(); }
  void Attach(const QFont& font);
  CUiFont& operator=(const QFont& font) {
    Attach(font);
    return *this;
  }
  // The font MakeLogFont(spec) makes, built when first used.
  void Plan(LogFontSpec spec);
  void Release();

 private:
  mutable std::unique_ptr<QFont> m_font;
  std::unique_ptr<LogFontSpec> m_plan;
  mutable std::atomic<const QFont*> m_pReady{nullptr};  // m_font once built
};

// g_fntPage never holds a font: its users take their own.
extern CUiFont g_fntPage, g_fntTitle, g_fntLight, g_fntUi, g_fntSmall, g_fntCustom;

// A font from a font-call description: height > 0 is the cell height (ascent + descent) in pixels,
// height < 0 the character (em) height, 0 the default size; weight 1..1000 on the 100..900 scale (0 normal).
// A face and weight are measured once per process (PrepareLogFonts may have measured them ahead).
QFont MakeLogFont(int height, int weight, const std::u16string& face);
inline QFont MakeLogFont(const LogFontSpec& spec) { return MakeLogFont(spec.height, spec.weight, spec.face); }

// Measures the faces of these fonts on a worker (which also reads the system's font list), so that a later
// MakeLogFont of the same face and weight finds the measure made, or waits for the one under way.
void PrepareLogFonts(std::vector<LogFontSpec> specs);
// Waits for the measures PrepareLogFonts started.
void WaitLogFontWork();

// Plans that font in the object; 1 when the object holds a font afterwards. A face missing on the system
// gives the platform's substitute.
int CreateUiFont(int height, int weight, CUiFont& font, const std::u16string& face);

// The fonts CreateUiFonts makes, in its order.
std::vector<LogFontSpec> UiFontSpecs();
// With gVar.szFontName: g_fntCustom, g_fntUi and g_fntSmall in that face (24, 100). Otherwise g_fntTitle
// ("Open Sans ExtraBold" 34, 200), g_fntLight ("Open Sans Light" 20, 100), g_fntUi (28) and g_fntSmall (22),
// both "Open Sans Semibold" 100. Returns 1.
int CreateUiFonts();

// Releases the UI fonts at exit, while the application still exists (after the measures under way). The
// program adds no font files of its own, so there are no font resources to remove.
void RemoveUiFonts();

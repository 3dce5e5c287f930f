#pragma once
// The UI fonts, made once after the configuration has been read ("FontName" chooses the face).
#include <QFont>
#include <memory>
#include <string>

// A font object that may hold no font yet.
class CUiFont {
 public:
  bool IsMade() const { return m_font != nullptr; }
  // The font; the application's default font while none is made.
  const QFont& Font() const;
  operator const QFont&() const { return Font(); }
  void Attach(const QFont& font) { m_font = std::make_unique<QFont>(font); }
  void Release() { m_font.reset(); }

 private:
  std::unique_ptr<QFont> m_font;
};

// g_fntPage never holds a font: its users take their own.
extern CUiFont g_fntPage, g_fntTitle, g_fntLight, g_fntUi, g_fntSmall, g_fntCustom;

// A font from a font-call description: height > 0 is the cell height (ascent + descent) in pixels,
// height < 0 the character (em) height, 0 the default size; weight 1..1000 on the 100..900 scale (0 normal).
QFont MakeLogFont(int height, int weight, const std::u16string& face);

// Attaches that font to the object; 1 when the object holds a font afterwards. A face missing on the system
// gives the platform's substitute.
int CreateUiFont(int height, int weight, CUiFont& font, const std::u16string& face);

// With gVar.szFontName: g_fntCustom, g_fntUi and g_fntSmall in that face (24, 100). Otherwise g_fntTitle
// ("Open Sans ExtraBold" 34, 200), g_fntLight ("Open Sans Light" 20, 100), g_fntUi (28) and g_fntSmall (22),
// both "Open Sans Semibold" 100. Returns 1.
int CreateUiFonts();

// Releases the UI fonts at exit, while the application still exists. The program adds no font files of its
// own, so there are no font resources to remove.
void RemoveUiFonts();

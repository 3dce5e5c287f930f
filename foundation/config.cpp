#include "foundation/config.h"

GVAR gVar{};
TitleTextFn g_pfnTitleText = nullptr;

std::u16string GVAR::pszTitle() const {
  if (szTitle[0]) return std::u16string(szTitle);
  return g_pfnTitleText ? g_pfnTitleText() : std::u16string();
}

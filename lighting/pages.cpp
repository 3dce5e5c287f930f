/*
 * Builds the lighting pages on request and fills in the music entries of the workspace hooks. A
 * page whose gVar flag is off comes back as null, so callers must test the result.
 */
#include "lighting/pages.h"

#include "foundation/config.h"
#include "lighting/audiodct.h"
#include "lighting/customdlg.h"
#include "lighting/ledpage.h"
#include "lighting/sideledpage.h"

std::unique_ptr<CPage> MakeLedPage(QWidget* parent, CPageHost* host, const QRect& rcPage) {
  if (!gVar.bShowLED) return nullptr;
  return std::make_unique<CLedDlg>(parent, host, rcPage, host ? host->PageBackground() : nullptr);
}

std::unique_ptr<CPage> MakeSideLedPage(QWidget* parent, CPageHost* host, const QRect& rcPage) {
  if (!gVar.bShowSideLED) return nullptr;
  return std::make_unique<CSideLedDlg>(parent, host, rcPage, host ? host->PageBackground() : nullptr);
}

std::unique_ptr<CPage> MakeCustomPage(QWidget* parent, CPageHost* host, const QRect& rcPage) {
  // The flag alone is not enough here: while g_pCustomDlg is set, a further request yields null
  // too.
  if (!gVar.bShowRealTime || g_pCustomDlg) return nullptr;
  return std::make_unique<CCustomDlg>(parent, host, rcPage, host ? host->PageBackground() : nullptr);
}

void FillLightingHooks(WorkspaceHooks& hooks) {
  hooks.pfnSetMusicOff = &SetMusicOff;
  hooks.pfnResetMusicSettings = &ResetMusicSettings;
}

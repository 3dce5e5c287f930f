#pragma once
// The custom effect page: the model's effects (add, delete, rename, ".dse" import and export), the unit
// types, key selection on the keyboard view (click, rubber band, all keys, digits, W A S D), the speed of a
// unit type, colours from the panel, the swatches or at random, and the live effect while the page is shown.
//
// Threads: the page lives on the UI thread. The player (this page's timer, or the player thread when
// gVar.nRealTy is set) and the writer run while the page is visible; they stop and are joined when it is
// hidden (tab change, unplug), on StopLive (keyboard switch) and in the destructor, before the effect list,
// the units or the view go. Edits of the current effect and of the units take the player's lock. The player
// thread never touches widgets: it posts WM_CUSTOM_COLOURS and the page copies the colours.
#include <cstdint>
#include <string>

#include "controls/pngbtn.h"
#include "controls/slider.h"
#include "controls/treelist.h"
#include "foundation/effect.h"
#include "lighting/customplay.h"
#include "lighting/pagecommon.h"

class CKBColorDlg;
class CClrPanelDlg;
class CColorBtnDlg;

inline constexpr int kEffectListId = 261, kUnitListId = 262;
inline constexpr int kCustomSpeedId = 148;
inline constexpr int kUnitListEntries = 9;  // eight unit types and "no unit"

// The colours of the random-colour switch: red, green, blue, yellow, magenta, cyan, white.
inline constexpr COLORREF kRandomColours[7] = {0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

class CCustomDlg : public CLightPageWnd {
 public:
  CCustomDlg(QWidget* parent, CPageHost* host, const QRect& rcPage, const QImage* pageBkg);
  ~CCustomDlg() override;

  // ---- CPage ----
  void RelabelTexts() override;
  void RefreshFromProfile() override;
  void StopLive() override;

  // ---- the list and file actions ----
  void OnAdd();
  void OnDelete();
  void OnRename();
  // Import and export of a chosen path (the buttons ask for it with the file dialog).
  void ImportFile(const std::filesystem::path& path);
  void ExportFile(const std::filesystem::path& path);
  void OnEffectClick();
  void OnUnitClick();
  void SelectUnitType(int entry);
  void OnKeyClick(int nKey);
  void OnKeysSelected();
  void OnGroupCheck(CPngBtn& check);
  void OnRandomCheck();
  void OnColorPicked(COLORREF clr);
  void OnSliderTrack(int value, int id);
  void OnSliderSetPos(int value, int id);
  void OnCommand(plat::HWND h);
  void OnLiveColours();
  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // The live effect: started when the page is shown, stopped when hidden.
  void StartLive();
  CCustomPlayer& Player() { return m_player; }
  // The unit-list entry chosen (0 to 8), -1 when none.
  int SelectedUnitEntry() const;
  bool IsKeySelected(int nKey) const;

  // Controls (public for the tests and the tour, which drive them as a user would).
  CTreeCtrlExZy m_treeEffect, m_treeUnit;
  CPngBtn m_btnAdd, m_btnDel, m_btnModify, m_btnImport, m_btnExport;
  CPngBtn m_chkAll, m_chkDigit, m_chkWasd, m_chkRandom;
  CPngSliderBar m_sldSpeed;
  CPngBtn m_lblSpeed;
  CColorBtnDlg* m_pSwatch = nullptr;
  CClrPanelDlg* m_pPanel = nullptr;
  CKBColorDlg* m_pView = nullptr;

 protected:
  void PaintPicture(QPainter& p) override;
  void PaintLabels(QPainter& p, LabelPainter& lp) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void InitUI();
  void FillUnitList();
  void FillEffectList();
  void AppendEffectItem(const CUSTOMEFFECT& e);
  void AddDefaultEffect();
  void SetSpeedText(int value);
  // Gives every selected key the colour (under the player's lock).
  void ColourSelectedKeys(COLORREF clr);
  COLORREF RandomColour(int among);
  void SelectGroup(bool (*inGroup)(uint32_t code), bool on);
  void ShowUnitControls(int entry);
  // The speed label and slider at the current effect's level for the entry (the slider does not notify).
  void ShowEntryLevel(int entry);
  int StorePid() const;

  CPageHost* m_pHost;
  CCustomPlayer m_player;
  QImage m_imgThumb;
  bool m_bLive = false;
  bool m_bTimer = false;
  unsigned m_nSeed = 1;
};

// The page pointer while a custom effect page exists (one at a time).
extern CCustomDlg* g_pCustomDlg;

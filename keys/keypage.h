#pragma once
// The key assignment page of the device workspace (tab 1): the keyboard picture with a mark on every key whose
// function differs from its default, the layer buttons, the profile list with new, delete, rename, import and
// export, a palette of ordinary keys, the key menu (default, off or web address, the function picker) and the
// key tip. The workspace makes the page anew for every keyboard that becomes current.
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "controls/pngbtn.h"
#include "controls/treelist.h"
#include "foundation/keyinfo.h"
#include "foundation/profile.h"
#include "platform/msgwnd.h"
#include "shell/page.h"

class CKBColorDlg;

inline constexpr int kProfileListId = 301;

// Menu values of the key menu.
enum : int { kKeyMenuDefault = 0, kKeyMenuOff = 1, kKeyMenuPicker = 2, kKeyMenuWeb = 3 };

// One cell of the key palette (page coordinates).
struct PaletteCell {
  uint8_t code;
  QRect rc;
  bool fn;  // an FN cell: hidden on layer 3
};
// A caption bar over a group of cells.
struct PaletteCaption {
  const std::u16string* text;
  QRect rc;
};
struct PaletteLayout {
  std::vector<PaletteCell> cells;
  std::vector<PaletteCaption> captions;
  QRect rcLeft, rcRight;  // the "Left" and "Right" labels of the modifiers
};
// The palette for the current description (gVar.byOtherFun, gVar.nChannel, gVar.byLayerMask, gVar.nCurFw).
PaletteLayout BuildPalette();

class CKeyDlg : public plat::MsgTarget, public CPage {
 public:
  CKeyDlg(QWidget* parent, CPageHost* host, const QRect& rc, const QImage* background);
  ~CKeyDlg() override;

  // CPage
  QWidget* Widget() override { return this; }
  void RelabelTexts() override;
  void RefreshFromProfile() override;

  // 1 when handled, 0 when the combination equals the stored one (nothing written, nothing saved).
  int OnSetKeyFunc(const KEYINFO* k);
  void ShowLayer(int layer);
  void RefreshKeyMarks(int layer);
  void OnKeyClick(int key);
  void OnKeyRClick(int key);
  void OnKeyHover(int key);
  void OnMenuPick(int value);
  void OnPaletteClick(const QPoint& pt);
  void OnProfileSelect(HTREEITEM hItem);
  void OnNewProfile();
  void OnDeleteProfile();
  void OnRenameProfile();
  void OnTouchSwitch();
  void ExportProfile();
  void ImportProfile();

  int SelectedKey() const { return m_nSelKey; }
  void SelectKey(int key) { m_nSelKey = key; }
  const PaletteLayout& Palette() const { return m_palette; }
  int KeyState(int key) const;

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  CTreeCtrlEx m_lstProfile;
  CPngBtn m_btnAdd, m_btnDel, m_btnRename, m_btnImport, m_btnExport;
  CPngBtn m_btnLayer[kLayerCount];
  CPngBtn m_btnSwitch;
  CKBColorDlg* m_pView = nullptr;
  int m_nLastMenu[3] = {-1, -1, -1};  // values of the key menu last opened

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void BuildControls();
  void FillProfileList();
  void OnCommand(plat::HWND h);
  void SaveStore();
  void ApplyIfNow(int flags);
  PROFILE* SelectedProfile() const;
  int StorePid() const;
  bool LayerShown(int layer) const;

  CPageHost* m_pHost;
  const QImage* m_pBkg;
  QImage m_imgCaption;
  int m_nSelKey = -1;
  int m_nHoverCell = -1, m_nPressedCell = -1;
  bool m_bShowFn = true;
  PaletteLayout m_palette;
};

std::unique_ptr<CPage> MakeKeyPage(QWidget* parent, CPageHost* host, const QRect& rc);

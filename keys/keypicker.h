#pragma once
// The key function picker: the modal box in which the user gives one key of the key page a new function, a
// captured key or combination, a macro, a mouse, media or office function. It opens on the key's current
// function and hands one KEYINFO back on confirmation.
#include <QDialog>
#include <QImage>
#include <filesystem>
#include <vector>

#include "controls/combobtn.h"
#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "controls/pngbtn.h"
#include "foundation/keyinfo.h"
#include "platform/msg.h"

enum PickKind : int { kPickCombo = 0, kPickMacro = 1, kPickMouse = 2, kPickMedia = 3, kPickOffice = 4 };
inline constexpr uint32_t kFileOpenFunc = 0x0A00005A;
inline constexpr int kPickerEditId = 263;

// The kind in which a stored function opens the picker.
int PickKindOf(const KEYINFO& ki);
// The entries of a kind's function menu, in order (no entries for the combination kind).
std::vector<CMenuItem> PickMenuItems(int kind);

class CKeyFunPickDlg : public plat::MsgTargetT<QDialog> {
 public:
  explicit CKeyFunPickDlg(QWidget* parent = nullptr);
  ~CKeyFunPickDlg() override;

  // Builds the box (once) and runs it; IDOK with the result in m_Result, else IDCANCEL.
  int DoModal();
  void InitDialog();

  void ShowKeyFunc();
  void SetKind(int kind);
  // Opens the current kind's menu; the number of entries.
  int BuildFuncMenus();
  void OnMenuPick(int value);
  // One key event: position code and 0x80 for a release.
  void CaptureKey(unsigned vk, unsigned releaseFlag);
  void OnPlayModePick(int value);
  void OnConfirm();
  void ToggleCheck(CPngBtn& b);

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // ---- set by the caller before DoModal ----
  int m_nKeyIndex = -1;
  int m_bMacroAllowed = 1;

  // ---- state and controls (public for the key page's tests) ----
  KEYINFO m_Result{};
  int m_nKind = kPickCombo;
  uint8_t m_byCapKey = 0;
  int m_nRepeat = 1;
  uint32_t m_dwFuncValue = 0;  // what the function button holds
  std::filesystem::path m_strFile;
  QImage m_imgBk;
  CPngBtn m_btnExit, m_btnOk;
  CComboBtn m_cmbKind, m_cmbPlayMode;
  CPngBtn m_btnFunc;  // a plain button: its click opens the function menu
  CMyEdit m_edtKey;
  CPngBtn m_chkShift, m_chkCtrl, m_chkWin, m_chkAlt;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void OnCommand(plat::HWND h);
  void ShowFuncText(const KEYINFO& trial);
  bool HandleKey(QKeyEvent* e);
  void End(int code);

  bool m_bBuilt = false;
  bool m_bEnded = false;
  int m_nEndCode = 0;
  unsigned m_nLastVk = 0, m_nLastFlag = 0xFFFF;
};

#pragma once
// The macro page of the device workspace (tab 2): the list of macro folders and macros at the left, the
// event list of the selected macro at the right, recording, event editing, the delay mode and loop count,
// and the macro files under the data folder's "Mac" folder. The page lives as long as the workspace; it
// writes the macro files of changed macros and "mac.dct" when it is destroyed.
//
// Everything runs on the UI thread. Key events reach the page through an application event filter while it
// is shown, so that recording sees every key whatever has the focus.
#include <QImage>
#include <filesystem>
#include <memory>
#include <string>

#include "controls/combobtn.h"
#include "controls/msgdlg.h"
#include "controls/pngbtn.h"
#include "controls/treelist.h"
#include "keys/macroevents.h"
#include "platform/msgwnd.h"
#include "shell/page.h"

inline constexpr int kMacroListId = 261;
inline constexpr int kEventListId = 262;

// Context-menu entries (the value sent back) of the two lists.
enum : int {
  kMacroMenuNew = 0x01,
  kMacroMenuNewFolder = 0x02,
  kMacroMenuDelete = 0x04,
  kMacroMenuExport = 0x08,
  kMacroMenuImport = 0x10,
  kMacroMenuRename = 0x20,
  kMacroMenuEditEvent = 0x40,
  kMacroMenuImportFolder = 0x100,
  kMacroMenuExportFolder = 0x200,
  kMacroMenuDeleteEvent = 0x400,
};
// The entries of a right click: on an event, a folder, a macro, empty macro-list space.
inline constexpr int kMenuMaskEvent = 0x440;
inline constexpr int kMenuMaskFolder = 0x337;
inline constexpr int kMenuMaskMacro = 0x2D;
inline constexpr int kMenuMaskSpaceFolders = 0x313;
inline constexpr int kMenuMaskSpace = 0x11;

// A macro name the user typed: not empty and none of / \ ? + = - * & % ! # . , < > " |.
bool ValidateMacroName(const std::u16string& name);

class CMacroDlg : public plat::MsgTarget, public CPage {
 public:
  // A hidden child of parent at rc; loads "mac.dct" and lists its macros at the root.
  CMacroDlg(QWidget* parent, CPageHost* host, const QRect& rc, const QImage* background);
  ~CMacroDlg() override;

  // CPage
  QWidget* Widget() override { return this; }
  void RelabelTexts() override;
  void OnNewDevice() override;
  bool IsRecording() const override { return m_bRecording; }

  // ---- commands (public so that the workspace tests and the profile import can drive them) ----
  void OnNewMacro();
  void OnCopyMacro();
  void OnRename();
  void OnDelete();
  void ApplyToMacro();  // the save button
  void OnNewFolder();
  void StartRecording();
  void StopRecording();
  // One recorded key: position code, 0x80 for a release, the event's time in ms. 0 for an ignored repeat.
  int OnRecordKey(unsigned code, unsigned direction, int64_t timeMs);
  void InsertEvents();
  void OnEditEvent();
  void DeleteEvent();
  void MoveEvent(bool up);
  void SetInsertType(int type);  // 0 key, 1 mouse, 2 delay
  void SetDelayMode(int mode, uint32_t value);
  uint32_t GetDelayWord() const;
  void OnMenuPick(int value);
  void ImportMacroFile();
  void ExportMacro();
  void ImportFolder();
  void ExportFolder();
  void ImportZym();
  void ExportZym();
  void OnListItemClick(HTREEITEM hItem);
  void OnTreeRClick(int ctrlId, HTREEITEM hItem);
  // The profile import's way in: the record is listed at the root unless a root item has its name.
  int AddMacroItem(const MACRO& m);
  // Writes the macro file of every changed macro item.
  void FlushDirtyMacros();

  // The macro record of the selected macro item, or null.
  MACRO* GetSelMacro() const;
  // The event list as data, in list order.
  MacroItems EventItems() const;
  void SetEventItems(const MacroItems& items);
  // The path of a list item under the Mac folder; empty when it cannot be built.
  std::filesystem::path ItemPath(HTREEITEM hItem) const;
  // The context-menu mask the last right click chose (0 when no menu opened).
  int LastMenuMask() const { return m_nLastMenuMask; }

  plat::LRESULT OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // ---- controls (public for tests and the screenshot tour) ----
  CTreeCtrlExZy m_lstMacro;
  CTreeCtrlEx m_lstEvent;
  CPngBtn m_btnRecord, m_btnInsert;
  CPngBtn m_rdoInsKey, m_rdoInsMouse, m_rdoInsDelay;
  CMyEdit m_edtInsert;
  CComboBtn m_cmbMouse, m_cmbPos;
  CPngBtn m_btnDelEvent, m_btnUp, m_btnDown;
  CPngBtn m_rdoDelayRec, m_rdoDelayNone, m_rdoDelayFixed;
  CMyEdit m_edtFixedDelay, m_edtLoop;
  CPngBtn m_chkLoopHeld;
  CPngBtn m_btnNew, m_btnDelete, m_btnCopy, m_btnRename, m_btnSave, m_btnImport, m_btnExport;
  int m_nCapturedKey = 0;

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void BuildControls();
  void OnCommand(plat::HWND h);
  bool RefuseWhileRecording();
  void ShowMacro(const MACRO& m, bool fill);
  void ShowSelected();
  void EndOfNew();
  void RefreshEventRow(HTREEITEM h, const MacroItem& item);
  HTREEITEM AppendEventRow(const MacroItem& item);
  HTREEITEM SelectedFolderOrRoot() const;
  bool SiblingHasName(HTREEITEM parent, const std::u16string& name, HTREEITEM except = 0) const;
  std::u16string UniqueCopyName(const std::u16string& name) const;
  int ScanMacroFolder(const std::filesystem::path& folder, HTREEITEM parent, bool newIds, bool store);
  void FlushBelow(HTREEITEM hItem);
  bool FlushItem(HTREEITEM hItem);
  void ClearKeysOfMacro(uint32_t id);
  void OnLoopCountChange();
  void OnFixedDelayChange();
  void PlaceInsertControls();
  QImage* IconOf(int type);

  CPageHost* m_pHost;
  const QImage* m_pBkg;
  bool m_bRecording = false;
  bool m_bFolders = false;
  int m_nInsertType = 0;
  int m_nLastMenuMask = 0;
  CMacroRecorder m_recorder;
  QImage m_imgUp, m_imgDown, m_imgDelay;
};

// Factory of the page registry.
std::unique_ptr<CPage> MakeMacroPage(QWidget* parent, CPageHost* host, const QRect& rc);
// The macro page while it exists, for the profile import.
CMacroDlg* MacroPage();

/*
 * Builds the page on which macros are recorded, edited, filed and exchanged. A row of the macro
 * tree carries the macro's dwID, and GetSelMacro uses it to find the record in g_lstMacro. The
 * event rows are a working copy: recording, inserting and editing change the rows alone, and
 * ApplyToMacro puts them into the record. Changed records carry flags that FlushItem tests before
 * it writes the file, whose path is built from the texts of the tree rows. Control and menu input
 * arrives through OnMessage and physical keys through eventFilter, and while m_bRecording is set
 * both can lead to OnRecordKey.
 */
#include "keys/macropage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "controls/menu.h"
#include "device/apply.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/keynames.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "keys/macrofile.h"
#include "platform/keys.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

namespace {

// Set as the last step of the constructor and cleared by the destructor, so MacroPage() gives null
// while no finished page exists.
CMacroDlg* g_pMacroDlg = nullptr;

// Right and bottom are exclusive here, whereas QRect built from two points includes both corners,
// hence the - 1. Ltrb(0, 47, 284, 835) is 284 wide and 788 high.
QRect Ltrb(int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r - 1, b - 1)); }

// Layout (page coordinates). The two lists are where the page always had them; the rest fills the middle.
const QRect kRcMacroList = Ltrb(0, 47, 284, 835);
const QRect kRcEventList = Ltrb(897, 125, 1354, 738);
constexpr int kColL = 320, kBtnW = 128, kBtnH = 34, kGap = 12;
// Columns are 140 apart and rows 46, each being the button size plus the gap. Column 1, row 1
// starts at x = 320 + 140 = 460 and y = 47 + 46 = 93.
QRect CmdRect(int col, int row) {
  const int l = kColL + col * (kBtnW + kGap), t = 47 + row * (kBtnH + kGap);
  return Ltrb(l, t, l + kBtnW, t + kBtnH);
}
const QRect kRcRecord = Ltrb(1130, 78, 1354, 112);
const QRect kRcDelEvent = Ltrb(1366, 125, 1400, 159);
const QRect kRcUp = Ltrb(1366, 171, 1400, 205);
const QRect kRcDown = Ltrb(1366, 217, 1400, 251);
constexpr int kRadioX = kColL, kRadioW = 19;
QRect RadioRect(int y) { return Ltrb(kRadioX, y, kRadioX + kRadioW, y + 19); }
const QRect kRcDelayRec = RadioRect(210), kRcDelayNone = RadioRect(244), kRcDelayFixed = RadioRect(278);
const QRect kRcFixedDelay = Ltrb(560, 272, 680, 304);
const QRect kRcLoop = Ltrb(560, 370, 680, 402);
const QRect kRcLoopHeld = Ltrb(kColL, 418, kColL + 24, 442);
const QRect kRcInsKey = RadioRect(516), kRcInsMouse = RadioRect(550), kRcInsDelay = RadioRect(584);
// Shared by the text field and the mouse combo; SetInsertType shows at most one of them.
const QRect kRcInsertField = Ltrb(kColL, 624, kColL + 260, 658);
const QRect kRcPos = Ltrb(kColL + 272, 624, kColL + 272 + 200, 658);
const QRect kRcInsertBtn = Ltrb(kColL, 672, kColL + 260, 706);

// Slash, backslash and dot are in the set, so a name that passes cannot add a path component by a
// separator and cannot be "." or "..".
constexpr char16_t kBadNameChars[] = u"/\\?+=-*&%!#.,<>\"|";

// Milliseconds since the first call, which starts the timer through the static initialiser. Only
// differences between two results mean anything.
int64_t NowMs() {
  static QElapsedTimer t = [] {
    QElapsedTimer e;
    e.start();
    return e;
  }();
  return t.elapsed();
}

void Show(QWidget* parent, const std::u16string& text) { ShowMsg(parent, text); }

// The length n counts UTF-16 units, not characters on screen.
std::u16string Cut(const std::u16string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// The whole field is zeroed first, so a shorter name leaves no tail of the old one, and the cut to
// one unit below the array size keeps a terminator in place.
void SetName(MACRO* m, const std::u16string& name) {
  std::memset(m->szName, 0, sizeof m->szName);
  const std::u16string n = Cut(name, std::size(m->szName) - 1);
  std::memcpy(m->szName, n.data(), n.size() * sizeof(char16_t));
}

// The scan is bounded by the array, so a field without a terminator gives a full-length name
// instead of a read past its end.
std::u16string NameOf(const MACRO& m) {
  size_t n = 0;
  while (n < std::size(m.szName) && m.szName[n]) ++n;
  return std::u16string(m.szName, n);
}

// The format must hold exactly one conversion for an unsigned value. "err=0x%x" with 17 gives
// "err=0x11"; text beyond 95 bytes is cut.
std::u16string Hex(const char* fmt, int err) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, unsigned(err));
  return plat::Utf8ToUtf16(buf);
}

void StyleEdit(CMyEdit& e) {
  e.setFont(g_fntUi.Font());
  e.setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid #30323a;border-radius:4px;"
                                 "padding:0 8px;}")
                      .arg(ColorFromRef(gVar.clrEditBkg).name(), ColorFromRef(gVar.clrTxt).name()));
}

}  // namespace

// An empty name is refused like a bad one, without telling the two apart. OnRename therefore tests
// for empty itself, to stay quiet in that case.
bool ValidateMacroName(const std::u16string& name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (std::u16string_view(kBadNameChars).find(c) != std::u16string_view::npos) return false;
  return true;
}

CMacroDlg* MacroPage() { return g_pMacroDlg; }

// A null host is accepted: the page then has no background image, and paintEvent shows its plain
// fill.
std::unique_ptr<CPage> MakeMacroPage(QWidget* parent, CPageHost* host, const QRect& rc) {
  return std::make_unique<CMacroDlg>(parent, host, rc, host ? host->PageBackground() : nullptr);
}

// The order matters: RelabelTexts and OnNewDevice work on controls that BuildControls has made,
// and the tree is filled from g_lstMacro after LoadMacros.
CMacroDlg::CMacroDlg(QWidget* parent, CPageHost* host, const QRect& rc, const QImage* background)
    : plat::MsgTarget(parent), m_pHost(host), m_pBkg(background) {
  hide();
  setGeometry(rc);
  m_bFolders = gVar.bMacroDir != 0;
  m_imgUp = LoadSkinImage(u"icon_input_up.png");
  m_imgDown = LoadSkinImage(u"icon_input_down.png");
  m_imgDelay = LoadSkinImage(u"icon_input_delay.png");
  BuildControls();
  RelabelTexts();
  OnNewDevice();

  LoadMacros();
  for (const LISTNODE* n = g_lstMacro.m_pHead; n; n = n->pNext) {
    const auto* m = static_cast<const MACRO*>(n->pData);
    // The ID put into the row is the only link from the row back to its record. Records with ID 0
    // get no row.
    if (m && m->dwID) m_lstMacro.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(*m).c_str(), m->dwID, 0, 30);
  }
  if (HTREEITEM first = m_lstMacro.GetRootItem()) {
    m_lstMacro.SelectItem(first);
    ShowSelected();
  }
  SetDelayMode(kDelayRecorded, 0);
  SetInsertType(0);
  // The filter sits on the application because Qt delivers a key to the widget with the focus,
  // which may be any child of the page.
  qApp->installEventFilter(this);
  g_pMacroDlg = this;
}

// Flushing needs both the tree, for the paths, and the records, for their contents, so g_lstMacro
// is emptied last. The event filter goes first so that no key reaches a page that is being taken
// down.
CMacroDlg::~CMacroDlg() {
  qApp->removeEventFilter(this);
  if (g_pMacroDlg == this) g_pMacroDlg = nullptr;
  FlushDirtyMacros();
  SaveMacros();
  g_lstMacro.RemoveAll();
}

void CMacroDlg::BuildControls() {
  const QImage* bk = m_pBkg;
  m_lstMacro.Create(TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS, kRcMacroList, this, kMacroListId);
  SetListLook(m_lstMacro, 38, true);
  m_lstEvent.Create(TVS_SHOWSELALWAYS, kRcEventList, this, kEventListId);
  SetListLook(m_lstEvent, 38, true);
  m_lstEvent.m_nIconW = m_lstEvent.m_nIconH = 18;

  InitPngTextBtn(m_btnRecord, tc_macro_start.c_str(), this, kRcRecord);
  m_btnRecord.m_bCheckMode = 1;
  InitPngTextBtn(m_btnInsert, tc_macro_msg11.c_str(), this, kRcInsertBtn);
  // Radios are independent check buttons with no grouping of their own; SetInsertType and
  // SetDelayMode keep exactly one of each group ticked.
  auto radio = [&](CPngBtn& b, const QRect& rc) {
    const QPoint at = rc.topLeft();
    CreatePngBtn(b, u"radio_nr.png", this, bk, &at, u"radio_ov.png", u"radio_dn.png", 1, 0, nullptr, rc);
    b.m_clrBk = gVar.clrLstBoxBkg;
  };
  radio(m_rdoInsKey, kRcInsKey);
  radio(m_rdoInsMouse, kRcInsMouse);
  radio(m_rdoInsDelay, kRcInsDelay);
  radio(m_rdoDelayRec, kRcDelayRec);
  radio(m_rdoDelayNone, kRcDelayNone);
  radio(m_rdoDelayFixed, kRcDelayFixed);
  {
    const QPoint at = kRcLoopHeld.topLeft();
    CreatePngBtn(m_chkLoopHeld, u"check_nr.png", this, bk, &at, u"check_ov.png", u"check_dn.png", 1, 0, nullptr,
                 kRcLoopHeld);
  }
  auto tool = [&](CPngBtn& b, const char16_t* nr, const char16_t* ov, const QRect& rc) {
    const QPoint at = rc.topLeft();
    CreatePngBtn(b, nr, this, bk, &at, ov, ov, 0, gVar.bBtnTips, nullptr, rc);
  };
  tool(m_btnDelEvent, u"record_del_nr.png", u"record_del_ov.png", kRcDelEvent);
  tool(m_btnUp, u"record_up_nr.png", u"record_up_ov.png", kRcUp);
  tool(m_btnDown, u"record_down_nr.png", u"record_down_ov.png", kRcDown);

  for (CMyEdit* e : {&m_edtInsert, &m_edtFixedDelay, &m_edtLoop}) {
    e->setParent(this);
    StyleEdit(*e);
  }
  m_edtInsert.setGeometry(kRcInsertField);
  m_edtInsert.setReadOnly(false);
  m_edtInsert.m_bBlockImeChar = 1;
  // With the input method off, keys arrive as plain key events that eventFilter can capture, not
  // as composed text.
  m_edtInsert.setAttribute(Qt::WA_InputMethodEnabled, false);
  m_edtFixedDelay.setGeometry(kRcFixedDelay);
  m_edtLoop.setGeometry(kRcLoop);
  // textEdited fires for typing but not for setText, so filling these fields from ShowMacro, or
  // correcting them inside the handlers, does not call the handlers again.
  connect(&m_edtLoop, &QLineEdit::textEdited, this, [this] { OnLoopCountChange(); });
  connect(&m_edtFixedDelay, &QLineEdit::textEdited, this, [this] { OnFixedDelayChange(); });

  for (CComboBtn* c : {&m_cmbMouse, &m_cmbPos}) {
    const QRect rc = c == &m_cmbMouse ? kRcInsertField : kRcPos;
    InitPngTextBtn(*c, u"", this, rc);
  }

  // The order of this array fixes the places: four buttons in the first row, three in the second.
  // Index 5, Import, lands in column 5 % 4 = 1 and row 5 / 4 = 1.
  CPngBtn* cmds[] = {&m_btnNew, &m_btnDelete, &m_btnCopy, &m_btnRename, &m_btnSave, &m_btnImport, &m_btnExport};
  for (int i = 0; i < 7; ++i) InitPngTextBtn(*cmds[i], u"", this, CmdRect(i % 4, i / 4));
}

// Can be called again after a change of language: the record button's text follows m_bRecording,
// and the combos are emptied before they are refilled, or their entries would double. Both combos
// go back to their first entry.
void CMacroDlg::RelabelTexts() {
  m_btnRecord.SetText(m_bRecording ? tc_macro_stop : tc_macro_start, 0);
  m_btnInsert.SetText(tc_macro_msg11, 0);
  m_btnNew.SetText(tc_macro_msg5, 0);
  m_btnDelete.SetText(tc_macro_msg10, 0);
  m_btnCopy.SetText(tc_adv_str[14], 0);
  m_btnRename.SetText(tc_macro_msg9, 0);
  m_btnSave.SetText(tc_macro_msg19, 0);
  m_btnImport.SetText(tc_macro_msg3, 0);
  m_btnExport.SetText(tc_macro_msg4, 0);
  if (gVar.bBtnTips) {
    m_btnDelEvent.SetTipText(tc_macro_msg10);
    m_btnRecord.SetTipText(m_bRecording ? tc_macro_stop : tc_macro_start);
  }
  for (int l = 0; l < kComboUsedLists; ++l) {
    m_cmbMouse.m_lstItems[l].RemoveAll();
    m_cmbPos.m_lstItems[l].RemoveAll();
  }
  const std::u16string* mouse[] = {&tc_click, &tc_menu, &tc_middle, &tc_forward, &tc_back};
  // The position in mouse[] decides the code InsertEvents later hands on: tc_click gets 0xF0,
  // tc_forward 0xF3 and tc_back 0xF4. Reordering the texts would change what is inserted.
  for (int i = 0; i < 5; ++i) m_cmbMouse.AddItem(0, mouse[i]->c_str(), 0xF0 + i);
  m_cmbMouse.SetCurSel(0);
  // The entry's value, not its place, carries the meaning: InsertEvents takes any value but 0 as
  // "before the selected row".
  m_cmbPos.AddItem(0, tc_macro_msg12.c_str(), 1);
  m_cmbPos.AddItem(0, tc_macro_msg13.c_str(), 0);
  m_cmbPos.SetCurSel(0);
  update();
}

// Fits the page to the device settings in gVar. The nShowMacroOption test is repeated in
// StopRecording and paintEvent, and the three must agree or labels and fields part ways.
void CMacroDlg::OnNewDevice() {
  if (gVar.nShowMacroOption) {
    m_edtLoop.hide();
    m_chkLoopHeld.hide();
  } else {
    m_edtLoop.show();
    m_chkLoopHeld.setVisible(gVar.bShowLoopUntilKeyUp != 0);
    // ApplyToMacro reads the box even while it is hidden, so an earlier tick is taken away along
    // with it.
    if (!gVar.bShowLoopUntilKeyUp) m_chkLoopHeld.SetCheck(0);
  }
  PlaceInsertControls();
  update();
}

void CMacroDlg::PlaceInsertControls() {
  // Without mouse inserts the delay radio takes the mouse radio's place.
  m_rdoInsMouse.setVisible(gVar.bMouseInsert != 0);
  m_rdoInsDelay.move(gVar.bMouseInsert ? kRcInsDelay.topLeft() : kRcInsMouse.topLeft());
}

// The pointer refers to an image owned by the page, so callers must not delete it. Every type
// other than key up and key down gets the delay image.
QImage* CMacroDlg::IconOf(int type) {
  switch (type) {
    case kItemKeyUp: return &m_imgUp;
    case kItemKeyDown: return &m_imgDown;
    default: return &m_imgDelay;
  }
}

// ---- event list <-> data ----

MacroItems CMacroDlg::EventItems() const {
  // Reads the rows back into items: the type from nValue2 and the value from dwData. This is how
  // each editing step gets the current events, so whatever changes a row must keep both fields
  // right.
  MacroItems items;
  for (HTREEITEM h = m_lstEvent.GetRootItem(); h; h = m_lstEvent.GetNextSiblingItem(h)) {
    const CTreeItemData* r = m_lstEvent.GetItemRecord(h);
    if (!r) continue;
    const std::u16string text = m_lstEvent.GetItemText(h);
    // The third field is not stored in the row but recovered from its text: it is true for a delay
    // whose text ends in " ms". Changing the wording of delay rows would therefore change the
    // data.
    items.push_back({r->nValue2, r->dwData, r->nValue2 == kItemDelay && text.ends_with(u" ms")});
  }
  return items;
}

HTREEITEM CMacroDlg::AppendEventRow(const MacroItem& item) {
  QImage* icon = IconOf(item.type);
  return m_lstEvent.InsertItemBmp(0, TVI_ROOT, 0, icon->isNull() ? nullptr : icon, 0, MacroItemText(item).c_str(),
                                  item.value, item.type, 30);
}

// Builds all rows anew, so a row handle taken before this call must not be used after it. An empty
// list of items simply clears the rows.
void CMacroDlg::SetEventItems(const MacroItems& items) {
  m_lstEvent.DeleteAllItems();
  HTREEITEM last = 0;
  for (const MacroItem& it : items) last = AppendEventRow(it);
  if (last) m_lstEvent.EnsureVisible(last);
  m_lstEvent.update();
}

// UpdateItem sets the text and the value, but the type has to be written into the row's record
// separately. EventItems reads both, so they must change together.
void CMacroDlg::RefreshEventRow(HTREEITEM h, const MacroItem& item) {
  const uint32_t v = item.value;
  m_lstEvent.UpdateItem(MacroItemText(item).c_str(), h, &v);
  if (CTreeItemData* r = m_lstEvent.GetItemRecord(h)) r->nValue2 = item.type;
  m_lstEvent.update();
}

// ---- selection ----

MACRO* CMacroDlg::GetSelMacro() const {
  // Gives null for no selection, for a folder and for a row whose ID is not in the list. The
  // pointer is to the list's own record, so it must not be kept across RemoveMacro or RemoveAll.
  const HTREEITEM h = m_lstMacro.GetSelectedItem();
  const CTreeItemData* r = h ? m_lstMacro.GetItemRecord(h) : nullptr;
  if (!r || r->nKind != kTreeKindItem) return nullptr;
  // Only the low 24 bits are compared, on both sides: a row value of 0x12345678 is looked up as
  // 0x345678.
  const uint32_t id = r->dwData & 0xFFFFFF;
  for (const LISTNODE* n = g_lstMacro.m_pHead; n; n = n->pNext) {
    auto* m = static_cast<MACRO*>(n->pData);
    if (m && (m->dwID & 0xFFFFFF) == id) return m;
  }
  return nullptr;
}

// With fill false the event rows stay as they are and only the delay, loop count and loop box
// follow the record.
void CMacroDlg::ShowMacro(const MACRO& m, bool fill) {
  SetDelayMode(DelayModeOf(m.dwDelayMode), FixedDelayOf(m.dwDelayMode));
  m_edtLoop.setText(QString::number(m.wRepeat));
  // Play mode 2 is the one mode shown as a tick; any other looks unticked, and ApplyToMacro then
  // stores 0 for it.
  m_chkLoopHeld.SetCheck(m.nPlayMode == 2 ? 1 : 0);
  m_chkLoopHeld.update();
  if (fill) SetEventItems(FillEventList(m));
}

void CMacroDlg::ShowSelected() {
  if (const MACRO* m = GetSelMacro())
    ShowMacro(*m, true);
  else
    SetEventItems({});
}

void CMacroDlg::OnListItemClick(HTREEITEM hItem) {
  // A click during recording must not replace the rows that are being recorded.
  if (m_bRecording) return;
  if (!hItem) {
    SetEventItems({});
    return;
  }
  const CTreeItemData* r = m_lstMacro.GetItemRecord(hItem);
  if (!r) {
    LOG("OnListItemClick: pItem=0");
    return;
  }
  if (r->nKind == kTreeKindFolder) {
    SetEventItems({});
    return;
  }
  ShowSelected();
}

// ---- commands ----

bool CMacroDlg::RefuseWhileRecording() {
  // Called at the head of a command. True means the user has already been told, so the caller has
  // only to return.
  if (!m_bRecording) return false;
  Show(this, tc_macro_msg17);
  return true;
}

void CMacroDlg::EndOfNew() {
  if (const MACRO* m = GetSelMacro()) ShowMacro(*m, false);
  m_cmbPos.SetCurSel(0);
  SetInsertType(0);
}

void CMacroDlg::OnNewMacro() {
  if (RefuseWhileRecording()) return;
  std::u16string name;
  if (!InputText(this, tc_msg14, name)) return;
  // New macros and .zym names are held to 19 units, shorter than the 39 that renaming and copying
  // allow.
  name = Cut(name, 19);
  SetEventItems({});
  MACRO m;
  // The record must be in the list before its row appears, because the row finds it by ID alone.
  if (!NewMacro(name.c_str(), &m) || !AddMacro(&m)) return;
  m_lstMacro.InsertItem(TVI_ROOT, 1, 0, nullptr, NameOf(m).c_str(), m.dwID, 0, 30);
  EndOfNew();
}

// Tries " (2)", " (3)" and so on until no row at the root has the name, and shortens the base so
// that the result stays within 39 units. A 39-unit name keeps 39 - 4 = 35 units in front of "
// (2)". The root is searched because OnCopyMacro puts the copy there.
std::u16string CMacroDlg::UniqueCopyName(const std::u16string& name) const {
  for (int n = 2;; ++n) {
    const std::u16string suffix = plat::Utf8ToUtf16(" (" + std::to_string(n) + ")");
    const std::u16string candidate = Cut(name, 39 - suffix.size()) + suffix;
    if (!SiblingHasName(TVI_ROOT, candidate)) return candidate;
  }
}

void CMacroDlg::OnCopyMacro() {
  if (RefuseWhileRecording()) return;
  const MACRO* src = GetSelMacro();
  if (!src) return;
  MACRO copy;
  std::memcpy(&copy, src, sizeof copy);
  // The copy needs its own ID, since rows and key assignments refer to macros by ID and would
  // otherwise not tell it from the source.
  copy.dwID = MakeRecordId();
  SetName(&copy, UniqueCopyName(NameOf(*src)));
  // The flags are what makes FlushItem write the copy; with neither set it would take the macro as
  // already on disk.
  copy.dwFlags |= kMacroFlagChanged | kMacroFlagNew;
  if (!AddMacro(&copy)) return;
  m_lstMacro.InsertItem(TVI_ROOT, 1, 0, nullptr, NameOf(copy).c_str(), copy.dwID, 0, 30);
  ShowSelected();
  EndOfNew();
}

// Looks at the direct children only and ignores ASCII case, so "Jump" and "JUMP" clash. A null
// parent stands for the root, which is what GetParentItem gives for a top row. OnRename passes the
// row itself as except, so that a name may change in case alone.
bool CMacroDlg::SiblingHasName(HTREEITEM parent, const std::u16string& name, HTREEITEM except) const {
  for (HTREEITEM h = m_lstMacro.GetChildItem(parent ? parent : TVI_ROOT); h; h = m_lstMacro.GetNextSiblingItem(h))
    if (h != except && plat::EqualsNoCaseAscii(m_lstMacro.GetItemText(h), name)) return true;
  return false;
}

// Climbs from the row to the root and puts each part in front, so the chain ends up outermost
// first. The row texts, not the names in the records, decide the path: macro "A" in folder "B"
// becomes B/A.mck under the macro root. An empty path means failure and callers must test for it.
fs::path CMacroDlg::ItemPath(HTREEITEM hItem) const {
  std::vector<MacroPathPart> chain;
  for (HTREEITEM h = hItem; h; h = m_lstMacro.GetParentItem(h)) {
    const CTreeItemData* r = m_lstMacro.GetItemRecord(h);
    if (!r) return {};
    chain.insert(chain.begin(), {m_lstMacro.GetItemText(h), r->nKind == kTreeKindFolder});
    if (chain.size() > size_t(kMaxMacroDepth)) return {};
  }
  return MacroItemPath(MacroRootPath(), chain);
}

// True also covers "nothing to write": a folder, a row without a record, or a record with neither
// flag set. It therefore does not prove that a file exists. After a failed write the flags are
// still set, so a later flush tries again.
bool CMacroDlg::FlushItem(HTREEITEM hItem) {
  const CTreeItemData* r = m_lstMacro.GetItemRecord(hItem);
  if (!r || r->nKind != kTreeKindItem) return true;
  MACRO* m = FindMacro(r->dwData);
  if (!m || !(m->dwFlags & (kMacroFlagChanged | kMacroFlagNew))) return true;
  const fs::path path = ItemPath(hItem);
  if (path.empty()) {
    LOG("Flush_Dirty_Macro: TreeItem_To_FilePath failed");
    return false;
  }
  return WriteMacroFile(path, m);
}

void CMacroDlg::FlushBelow(HTREEITEM hItem) {
  struct Ctx {
    CMacroDlg* self;
  } ctx{this};
  // The callback is passed as a plain function and cannot capture, so the page travels in the
  // context argument. The result of FlushItem is dropped: callers learn nothing of a failed write.
  m_lstMacro.EnumItems(
      hItem,
      [](HTREEITEM h, CTreeItemData*, const char16_t*, void* c) {
        static_cast<Ctx*>(c)->self->FlushItem(h);
        return 0;
      },
      &ctx, 1);
}

void CMacroDlg::FlushDirtyMacros() { FlushBelow(TVI_ROOT); }

void CMacroDlg::OnRename() {
  if (RefuseWhileRecording()) return;
  const HTREEITEM h = m_lstMacro.GetSelectedItem();
  const CTreeItemData* r = h ? m_lstMacro.GetItemRecord(h) : nullptr;
  if (!r) return;
  std::u16string name;
  if (!InputText(this, tc_msg14, name)) return;
  if (!ValidateMacroName(name)) {
    if (!name.empty()) Show(this, u"Invalid file name.");
    return;
  }
  // The cut comes before the duplicate test, which has to see the name as it will be stored.
  if (r->nKind == kTreeKindItem) name = Cut(name, 39);
  if (SiblingHasName(m_lstMacro.GetParentItem(h), name, h)) {
    Show(this, tc_macro_msg8);
    return;
  }
  // Taken while the row still has its old text, since ItemPath builds from row texts. The row
  // itself is renamed last, so the failure exits before that leave the tree as it was.
  const fs::path oldPath = ItemPath(h);
  if (oldPath.empty()) {
    Show(this, u"Rename failed.");
    return;
  }
  const bool folder = r->nKind == kTreeKindFolder;
  MACRO* m = folder ? nullptr : FindMacro(r->dwData);
  const std::u16string oldName = m ? NameOf(*m) : std::u16string();
  if (m) {
    SetName(m, name);
    if (!FlushItem(h)) {
      SetName(m, oldName);
      Show(this, u"Rename failed.");
      return;
    }
  }
  // Only the last component changes: B/Old.mck becomes B/New.mck for a macro, while a folder gets
  // no extension.
  const fs::path newPath = oldPath.parent_path() / (plat::Utf16ToUtf8(name) + (folder ? "" : ".mck"));
  std::error_code ec;
  // A macro or folder that was never written has nothing on disk to move: the list and record just follow.
  if (fs::exists(fs::symlink_status(oldPath, ec))) {
    if (folder) {
      // A folder's picture lies inside it under the folder's own name, which is where
      // ScanMacroFolder looks for it, so the picture is renamed with the folder, and first, while
      // the old path still holds.
      const fs::path oldIcon = oldPath / (oldPath.filename().string() + ".png");
      if (fs::exists(oldIcon, ec)) fs::rename(oldIcon, oldPath / (newPath.filename().string() + ".png"), ec);
      // A picture that could not be renamed does not stop the folder from being renamed.
      ec.clear();
    }
    fs::rename(oldPath, newPath, ec);
    if (ec) {
      // The row text has not been touched yet, so the record's name is all that needs putting
      // back.
      if (m) SetName(m, oldName);
      Show(this, Hex("Rename failed. err=0x%x", ec.value()));
      return;
    }
  }
  m_lstMacro.SetItemText(h, name.c_str());
  m_lstMacro.update();
}

// Goes through all layers and keys of every profile and replaces each key that plays this macro
// with the entry for the same layer and key in gVar.KeyInfo. Without this, keys would go on naming
// an ID that no longer has a macro.
void CMacroDlg::ClearKeysOfMacro(uint32_t id) {
  bool changed = false;
  for (const LISTNODE* n = g_lstProfile.m_pHead; n; n = n->pNext) {
    auto* p = static_cast<PROFILE*>(n->pData);
    if (!p) continue;
    for (int l = 0; l < kLayerCount; ++l)
      for (int k = 0; k < kKeyCount; ++k) {
        KEYINFO& ki = p->KeyInfo[l][k];
        if (KeyFuncType(ki.dwFunc) != kKeyFuncMacro || KeyMacroId(ki) != id) continue;
        ki = gVar.KeyInfo[l][k];
        // One bit per layer: a change on layer 2 sets 0x4.
        p->dwDirtyLayer |= 1u << l;
        changed = true;
      }
  }
  // When no key used the macro, nothing is applied to the device and no profile is saved.
  if (!changed) return;
  if (gVar.bApplyNow) RequestApply(APPLY_KEYS);
  SaveProfiles(m_pHost ? m_pHost->StorePid() : gVar.nCurPID);
}

void CMacroDlg::OnDelete() {
  if (RefuseWhileRecording()) return;
  const HTREEITEM h = m_lstMacro.GetSelectedItem();
  if (!h) return;
  // The IDs are gathered before DeleteItem, because the row records holding them go with the rows.
  // For a folder these are the macros beneath it, so one deletion can remove many.
  std::vector<uint32_t> ids;
  if (const CTreeItemData* r = m_lstMacro.GetItemRecord(h); r && r->nKind == kTreeKindItem) ids.push_back(r->dwData);
  m_lstMacro.EnumItems(
      h,
      [](HTREEITEM, CTreeItemData* rec, const char16_t*, void* c) {
        if (rec && rec->nKind == kTreeKindItem) static_cast<std::vector<uint32_t>*>(c)->push_back(rec->dwData);
        return 0;
      },
      &ids, 1);
  m_lstMacro.DeleteItem(h);
  for (uint32_t id : ids) {
    RemoveMacro(id);
    ClearKeysOfMacro(id);
  }
  SetEventItems({});
  ShowSelected();
}

// The one place where the event rows, loop count, delay mode and loop box enter the record. No
// file is written here: the flags leave that to a later FlushItem.
void CMacroDlg::ApplyToMacro() {
  if (m_bRecording) StopRecording();
  MACRO* m = GetSelMacro();
  if (!m) return;
  m->dwFlags |= kMacroFlagChanged | kMacroFlagNew;
  const int loops = m_edtLoop.text().toInt();
  // Empty, unreadable, zero or negative text becomes 1, and large numbers stop at what 16 bits
  // hold: 70000 is stored as 65535.
  m->wRepeat = uint16_t(loops > 0 ? std::min(loops, 0xFFFF) : 1);
  m->dwDelayMode = GetDelayWord();
  m->nPlayMode = m_chkLoopHeld.GetCheck() ? 2 : 0;
  MacroItems items = EventItems();
  EventsFromList(items, m);
  // The rows are rebuilt last so that they show the items as EventsFromList leaves them.
  SetEventItems(items);
}

// A selected macro counts as the root, not as its parent folder, so an import made with a macro
// selected lands at the top level.
HTREEITEM CMacroDlg::SelectedFolderOrRoot() const {
  const HTREEITEM h = m_lstMacro.GetSelectedItem();
  const CTreeItemData* r = h ? m_lstMacro.GetItemRecord(h) : nullptr;
  return r && r->nKind == kTreeKindFolder ? h : TVI_ROOT;
}

void CMacroDlg::OnNewFolder() {
  std::u16string name;
  if (!InputText(this, tc_macro_newfolder, name)) return;
  if (!ValidateMacroName(name)) {
    Show(this, u"Invalid file name.");
    return;
  }
  const HTREEITEM sel = m_lstMacro.GetSelectedItem();
  const HTREEITEM parent = sel ? sel : TVI_ROOT;
  if (SiblingHasName(parent, name)) {
    Show(this, tc_macro_msg8);
    return;
  }
  // No directory is made here. A folder row carries ID 0, and its folder on disk can come later,
  // when WriteMacroFile makes the folders for a macro below it.
  m_lstMacro.InsertItem(parent, 1, 1, nullptr, name.c_str(), 0, 0, 30);
}

// ---- recording and event editing ----

void CMacroDlg::StartRecording() {
  // Needs a selected macro. The rows are cleared, but the record keeps its old events until
  // ApplyToMacro, so selecting the macro again after stopping brings them back.
  if (!GetSelMacro()) return;
  m_bRecording = true;
  m_btnRecord.SetCheck(1);
  m_btnRecord.SetText(tc_macro_stop, 0);
  if (gVar.bBtnTips) m_btnRecord.SetTipText(tc_macro_stop);
  SetEventItems({});
  m_lstMacro.m_bMouse = m_lstEvent.m_bMouse = 0;
  // Hidden fields cannot hold the focus, which goes to the page itself a few steps further on.
  m_edtLoop.hide();
  m_edtInsert.hide();
  m_edtFixedDelay.hide();
  setFocus();
  update();
}

void CMacroDlg::StopRecording() {
  m_bRecording = false;
  m_btnRecord.SetCheck(0);
  m_btnRecord.SetText(tc_macro_start, 0);
  if (gVar.bBtnTips) m_btnRecord.SetTipText(tc_macro_start);
  m_lstMacro.m_bMouse = m_lstEvent.m_bMouse = 1;
  // The fields do not all return: the loop count stays hidden where the device settings hide it,
  // and the insert field while mouse insertion is chosen.
  if (!gVar.nShowMacroOption) m_edtLoop.show();
  m_edtInsert.setVisible(m_nInsertType != 1);
  m_edtFixedDelay.show();
  update();
}

// The direction is 0x80 for a release and 0 for a press. A result of 0 means the recorder took the
// key as a repeat and the rows were left alone. When it reports full, the rows also stay as they
// were before this key.
int CMacroDlg::OnRecordKey(unsigned code, unsigned direction, int64_t timeMs) {
  MacroItems items = EventItems();
  const CMacroRecorder::Result r = m_recorder.OnRecordKey(items, code, direction, timeMs, GetDelayWord());
  if (r == CMacroRecorder::kRepeat) return 0;
  if (r == CMacroRecorder::kFull) {
    // The keyboard cannot take more: recording ends here and says why.
    StopRecording();
    Show(this, tc_macro_msg18);
    return 1;
  }
  SetEventItems(items);
  return 1;
}

// Types are 0 for a key, 1 for a mouse button and 2 for a delay.
void CMacroDlg::SetInsertType(int type) {
  m_nInsertType = type;
  m_rdoInsKey.SetCheck(type == 0);
  m_rdoInsMouse.SetCheck(type == 1);
  m_rdoInsDelay.SetCheck(type == 2);
  m_edtInsert.clear();
  // The captured key is forgotten together with the text, or InsertEvents could insert a key the
  // field no longer shows.
  m_nCapturedKey = 0;
  m_edtInsert.setVisible(type != 1 && !m_bRecording);
  m_cmbMouse.setVisible(type == 1);
  if (type == 1) m_cmbMouse.SetCurSel(0);
  // For a key the field only displays the name that eventFilter puts there, so typing into it is
  // blocked.
  m_edtInsert.setReadOnly(type == 0);
  update();
}

void CMacroDlg::SetDelayMode(int mode, uint32_t value) {
  m_rdoDelayRec.SetCheck(mode == kDelayRecorded);
  m_rdoDelayNone.SetCheck(mode == kDelayNone);
  m_rdoDelayFixed.SetCheck(mode == kDelayFixed);
  m_edtFixedDelay.setText(mode == kDelayFixed ? QString::number(value) : QString());
  update();
}

uint32_t CMacroDlg::GetDelayWord() const {
  if (m_rdoDelayNone.GetCheck()) return kDelayNone;
  // The mode takes the low byte and the delay the bits above it: a delay of 50 gives 50 << 8 =
  // 0x3200, combined with kDelayFixed. An empty field counts as 0. ShowMacro takes the word apart
  // again with DelayModeOf and FixedDelayOf.
  if (m_rdoDelayFixed.GetCheck()) return uint32_t(m_edtFixedDelay.text().toUInt()) << 8 | kDelayFixed;
  return kDelayRecorded;
}

void CMacroDlg::OnLoopCountChange() {
  const QString t = m_edtLoop.text();
  // An empty field is let through so that the user can clear it and type a new number;
  // ApplyToMacro turns an empty count into 1.
  if (t.isEmpty()) return;
  bool ok = false;
  const int n = t.toInt(&ok);
  if (ok && n >= 1 && n <= gVar.nMaxLoopCnt) {
    // Only marks the record; the count itself is stored by ApplyToMacro.
    if (MACRO* m = GetSelMacro()) m->dwFlags |= kMacroFlagNew;
    return;
  }
  m_edtLoop.setText(QStringLiteral("1"));
  Show(this, plat::Utf8ToUtf16("Loop Count = 1 ~ " + std::to_string(gVar.nMaxLoopCnt)));
}

void CMacroDlg::OnFixedDelayChange() {
  const QString t = m_edtFixedDelay.text();
  if (t.isEmpty()) return;
  // toLongLong gives 0 for text that is no number or does not fit, so such text ends up as 1.
  const long long n = t.toLongLong();
  if (n < 1) m_edtFixedDelay.setText(QStringLiteral("1"));
  else if (n > kMaxFixedDelay) m_edtFixedDelay.setText(QString::number(kMaxFixedDelay));
}

void CMacroDlg::InsertEvents() {
  uint32_t value = 0;
  int kind = 1;
  if (m_nInsertType == 0) value = uint32_t(m_nCapturedKey);
  else if (m_nInsertType == 1) kind = 2, value = uint32_t(std::max(0, int(m_cmbMouse.m_nCurValue)));
  else kind = 3, value = m_edtInsert.text().toUInt();
  // Zero stands for no captured key, or an empty or zero delay, and inserts nothing.
  if (value == 0) return;
  MacroItems items = EventItems();
  // Stays -1 when no row is selected; otherwise it becomes the position of the selected row,
  // counted from 0.
  int sel = -1;
  const HTREEITEM hSel = m_lstEvent.GetSelectedItem();
  int i = 0;
  for (HTREEITEM h = m_lstEvent.GetRootItem(); h; h = m_lstEvent.GetNextSiblingItem(h), ++i)
    if (h == hSel) sel = i;
  bool full = false;
  const bool before = m_cmbPos.m_nCurValue != 0;
  if (!InsertMacroEvents(items, kind, value, sel, before, &full)) {
    // A refusal for any reason other than a full macro passes without a message.
    if (full) Show(this, tc_macro_msg18);
    return;
  }
  SetEventItems(items);
}

void CMacroDlg::OnEditEvent() {
  const HTREEITEM h = m_lstEvent.GetSelectedItem();
  const CTreeItemData* r = h ? m_lstEvent.GetItemRecord(h) : nullptr;
  if (!r) {
    Show(this, tc_macro_msg1);
    return;
  }
  if (r->nValue2 == kItemDelay) {
    int v = 0;
    const std::u16string init = plat::Utf8ToUtf16(std::to_string(r->dwData));
    if (!InputNumber(this, tc_macro_msg15, init.c_str(), &v)) return;
    // The inner max keeps the upper bound at 1 or more, because std::clamp is undefined when the
    // upper bound lies below the lower. With nMaxDelay at 0, every input becomes 1.
    v = std::clamp(v, 1, std::max(1, gVar.nMaxDelay));
    RefreshEventRow(h, {kItemDelay, uint32_t(v)});
    return;
  }
  CMsgDlg dlg(this);
  dlg.m_nMode = MSGDLG_KEY;
  dlg.m_strTitle = tc_macro_msg14;
  dlg.m_bSingleKey = 1;
  if (dlg.DoModal() != plat::IDOK) return;
  uint32_t code = dlg.m_byKey1;
  // A modifier pressed alone leaves no key code, so the first matching bit in table order is
  // turned into the virtual key of the left-hand modifier. Modifiers 0x06 match 0x02 first and
  // give 0xA0, left Shift.
  if (!code) {
    const struct {
      uint8_t bit, vk;
    } mods[] = {{0x01, 0xA2}, {0x02, 0xA0}, {0x04, 0xA4}, {0x08, 0x5B}};
    for (const auto& m : mods)
      if (!code && (dlg.m_byModifiers & m.bit)) code = m.vk;
  }
  if (!code) return;
  // The type is kept, so a press stays a press and a release a release, and only the selected row
  // gets the new key.
  RefreshEventRow(h, {r->nValue2, code});
}

void CMacroDlg::DeleteEvent() {
  if (RefuseWhileRecording()) return;
  // Takes away just the row; the record keeps the event until ApplyToMacro.
  if (const HTREEITEM h = m_lstEvent.GetSelectedItem()) {
    m_lstEvent.DeleteItem(h);
    m_lstEvent.update();
  }
}

void CMacroDlg::MoveEvent(bool up) {
  if (RefuseWhileRecording()) return;
  if (const HTREEITEM h = m_lstEvent.GetSelectedItem()) m_lstEvent.MoveItem(h, up ? 1 : 0);
}

// ---- files ----

int CMacroDlg::AddMacroItem(const MACRO& m) {
  // Adds a row but no record, so the record must reach g_lstMacro by other means. The result is 0
  // only for a wrong magic number; a name already at the root gives 1 without a new row.
  if (m.dwMagicNumber != kMacroMagic) {
    LOG("Add_Macro: FAILED, dwMagicNumber=0x%x", unsigned(m.dwMagicNumber));
    return 0;
  }
  if (SiblingHasName(TVI_ROOT, NameOf(m))) return 1;
  m_lstMacro.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(m).c_str(), m.dwID, 0, 30);
  m_lstMacro.update();
  return 1;
}

void CMacroDlg::ImportMacroFile() {
  plat::FileDialogRequest req;
  req.strDefExt = u".mck";
  req.strFileName = u"*.mck";
  req.strFilter = u"mck(*.mck)|*.mck|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen)) return;
  const fs::path path(plat::Utf16ToUtf8(chosen));
  const HTREEITEM target = SelectedFolderOrRoot();
  // The file's name without its extension becomes the macro's name, in place of the one stored
  // inside the file.
  const std::u16string title = plat::Utf8ToUtf16(path.stem().string());
  if (SiblingHasName(target, title)) {
    Show(this, tc_macro_msg8);
    return;
  }
  if (!IsSafeItemName(title)) {
    Show(this, u"Invalid file name.");
    return;
  }
  MACRO m;
  int err = 0;
  switch (ReadMacroFile(path, &m, &err)) {
    case MacroFileRead::kOpenFailed: Show(this, Hex("Open macro file failed. error=0x%x", err)); return;
    case MacroFileRead::kShort: Show(this, Hex("Read macro file failed. error=0x%x", err)); return;
    case MacroFileRead::kNotAMacro: Show(this, u"This is not a valid macro file."); return;
    case MacroFileRead::kOk: break;
  }
  if (HasUnsupportedKey(m, gVar.bMacroHasMsKey)) {
    Show(this, u"This macro contains unsupported key.");
    return;
  }
  SetName(&m, title);
  // A fresh ID keeps apart two imports of the same file, which would otherwise bring the same ID
  // twice.
  m.dwID = MakeRecordId();
  if (IsMacroTooLarge(m)) {
    Show(this, u"This macro is too large for device.");
    return;
  }
  m.dwFlags |= kMacroFlagChanged | kMacroFlagNew;
  if (!AddMacro(&m)) return;
  const HTREEITEM h = m_lstMacro.InsertItem(target, 1, 0, nullptr, NameOf(m).c_str(), m.dwID, 0, 30);
  ShowSelected();
  // After a failed write the macro stays in the list with its flags set, so FlushDirtyMacros tries
  // once more when the page closes.
  if (!FlushItem(h)) Show(this, tc_macro_msg24);
}

void CMacroDlg::ExportMacro() {
  const HTREEITEM h = m_lstMacro.GetSelectedItem();
  const MACRO* m = GetSelMacro();
  if (!m) return;
  // The file in the Mac folder is what is exported: bring it up to date first.
  const fs::path src = ItemPath(h);
  if (src.empty() || !FlushItem(h)) {
    Show(this, tc_macro_msg24);
    return;
  }
  // FlushItem also succeeds when it has nothing to write, so an unchanged macro may still lack a
  // file. It is written from a copy because WriteMacroFile clears the change marks in the record
  // it is given.
  if (!fs::exists(src)) {
    MACRO copy;
    std::memcpy(&copy, m, sizeof copy);
    if (!WriteMacroFile(src, &copy)) {
      Show(this, tc_macro_msg24);
      return;
    }
  }
  plat::FileDialogRequest req;
  req.bSave = true;
  req.strDefExt = u".mck";
  req.strFileName = Cut(NameOf(*m), 39) + u".mck";
  req.strFilter = u"mck(*.mck)|*.mck|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen)) return;
  std::error_code ec;
  fs::copy_file(src, fs::path(plat::Utf16ToUtf8(chosen)), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    LOG("ExportMacro: copy file err=0x%x", unsigned(ec.value()));
    Show(this, tc_macro_msg24);
  }
}

// Adds rows under parent for one directory and calls itself for each sub-folder. With newIds the
// macros get IDs of their own, and with store they also go into g_lstMacro; without store only
// rows are made. Paths of 257 bytes or more are passed over.
int CMacroDlg::ScanMacroFolder(const fs::path& folder, HTREEITEM parent, bool newIds, bool store) {
  if (folder.native().size() >= 257) return 1;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // Directory iteration has no fixed order, so the entries are gathered first and sorted by path
  // to give the same list each time.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    const fs::file_status st = e.symlink_status(ec);
    // Links are not followed, so a link that points back up the tree cannot send the recursion
    // round in circles.
    if (ec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (name.empty() || name[0] == '.' || name[0] == '$' || !m_bFolders) continue;
      const std::u16string text = plat::Utf8ToUtf16(name);
      const std::u16string icon = plat::Utf8ToUtf16((e.path() / (name + ".png")).string());
      const HTREEITEM h = m_lstMacro.InsertItem(parent, 0, 1, icon.c_str(), text.c_str(), 0, 0, 30);
      if (!h) continue;  // deeper than the list allows
      if (!ScanMacroFolder(e.path(), h, newIds, store)) return 0;
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    MACRO m;
    // The extension is not tested: each regular file is tried, and whatever does not read as a
    // macro, such as a folder's picture, is skipped without a message.
    if (ReadMacroFile(e.path(), &m) != MacroFileRead::kOk) continue;
    if (HasUnsupportedKey(m, gVar.bMacroHasMsKey)) continue;
    if (newIds) {
      m.dwID = MakeRecordId();
      m.dwFlags |= kMacroFlagNew;
    }
    if (store && !AddMacro(&m)) continue;
    // The row gets the file's name, not the name in the record, because ItemPath must lead from
    // the row back to this same file. "a.b.mck" becomes "a.b".
    const std::string stem = name.substr(0, name.rfind('.'));
    m_lstMacro.InsertItem(parent, 0, 0, nullptr, plat::Utf8ToUtf16(stem).c_str(), m.dwID, 0, 30);
  }
  return 1;
}

void CMacroDlg::ImportFolder() {
  if (GetSelMacro()) return;
  std::u16string chosen;
  if (!plat::BrowseFolder(this, chosen)) return;
  fs::path source(plat::Utf16ToUtf8(chosen));
  // A path that ends in a separator has an empty last component; "x/y/" becomes "x/y", so that its
  // name can be read.
  if (!source.has_filename()) source = source.parent_path();
  const HTREEITEM target = SelectedFolderOrRoot();
  const fs::path targetPath = target == TVI_ROOT ? MacroRootPath() : ItemPath(target);
  const std::u16string name = plat::Utf8ToUtf16(source.filename().string());
  if (targetPath.empty() || !IsSafeItemName(name)) {
    Show(this, u"Invalid file name.");
    return;
  }
  if (SiblingHasName(target, name)) {
    Show(this, tc_macro_msg8);
    return;
  }
  // The copy is made first and the rows are then scanned from it, so they stand for files under
  // the macro root and not for the folder the user chose.
  if (CopyFolderTree(source, targetPath) < 0) {
    Show(this, tc_macro_msg23);
    return;
  }
  const fs::path copied = targetPath / source.filename();
  const std::u16string icon = plat::Utf8ToUtf16((copied / (source.filename().string() + ".png")).string());
  const HTREEITEM h = m_lstMacro.InsertItem(target, 1, 1, icon.c_str(), name.c_str(), 0, 0, 30);
  if (!h) return;
  ScanMacroFolder(copied, h, true, true);
  // The scan has given the macros new IDs in memory only; this writes them into the copied files.
  FlushBelow(h);
  m_lstMacro.update();
}

void CMacroDlg::ExportFolder() {
  if (GetSelMacro()) return;
  std::u16string chosen;
  if (!plat::BrowseFolder(this, chosen)) return;
  const HTREEITEM source = SelectedFolderOrRoot();
  const fs::path sourcePath = source == TVI_ROOT ? MacroRootPath() : ItemPath(source);
  // The export copies files, so changed records have to be written out before it. With no folder
  // selected, the whole macro root is exported.
  FlushBelow(source);
  if (sourcePath.empty() || CopyFolderTree(sourcePath, fs::path(plat::Utf16ToUtf8(chosen))) < 0)
    Show(this, tc_macro_msg24);
}

void CMacroDlg::ImportZym() {
  if (RefuseWhileRecording()) return;
  plat::FileDialogRequest req;
  req.strDefExt = u".zym";
  req.strFileName = u"*.zym";
  req.strFilter = u"zym(*.zym)|*.zym|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen)) return;
  const fs::path path(plat::Utf16ToUtf8(chosen));
  MACRO m;
  switch (ReadZymFile(path, &m)) {
    case ZymRead::kOpenFailed: return;
    case ZymRead::kShort: Show(this, tc_macro_msg23); return;
    case ZymRead::kOk: break;
  }
  // ReadZymFile reports only open and length errors, so the magic number is set here and not
  // tested.
  m.dwMagicNumber = kMacroMagic;
  m.dwID = MakeRecordId();
  SetName(&m, Cut(plat::Utf8ToUtf16(path.stem().string()), 19));
  if (!AddMacro(&m)) return;
  m_lstMacro.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(m).c_str(), m.dwID, 0, 30);
  m_lstMacro.update();
}

void CMacroDlg::ExportZym() {
  if (RefuseWhileRecording()) return;
  const MACRO* m = GetSelMacro();
  if (!m) return;
  plat::FileDialogRequest req;
  req.bSave = true;
  req.strDefExt = u".zym";
  req.strFileName = Cut(NameOf(*m), 19) + u".zym";
  req.strFilter = u"zym(*.zym)|*.zym|";
  std::u16string chosen;
  if (!plat::ShowFileDialog(this, req, chosen)) return;
  // The record is written as stored, so edits in the event rows that have not gone through
  // ApplyToMacro are left out.
  if (!WriteZymFile(fs::path(plat::Utf16ToUtf8(chosen)), *m)) Show(this, tc_macro_msg24);
}

// ---- menus and messages ----

void CMacroDlg::OnTreeRClick(int ctrlId, HTREEITEM hItem) {
  // Cleared first, so the mask is 0 after any right click that opens no menu.
  m_nLastMenuMask = 0;
  if (RefuseWhileRecording()) return;
  int mask = 0;
  if (ctrlId == kEventListId) {
    if (!hItem) return;  // empty space of the event list: no menu
    mask = kMenuMaskEvent;
  } else {
    const CTreeItemData* r = hItem ? m_lstMacro.GetItemRecord(hItem) : nullptr;
    if (!r) {
      // A click on empty space drops the selection, so that the menu's commands then work on the
      // root and not on the row selected before.
      m_lstMacro.SelectItem(0);
      SetEventItems({});
      mask = m_bFolders ? kMenuMaskSpaceFolders : kMenuMaskSpace;
    } else if (r->nKind == kTreeKindFolder) {
      mask = m_bFolders ? kMenuMaskFolder : kMenuMaskFolder & ~(kMacroMenuNewFolder | kMacroMenuImportFolder |
                                                                 kMacroMenuExportFolder);
    } else {
      ShowSelected();
      mask = kMenuMaskMacro;
    }
  }
  // The order here is the order in the menu, and a line appears when its bit is in the mask. The
  // same bit is the value OnMenuPick gets back. The table must not outgrow kMaxMenuItems, as n is
  // not tested.
  const struct {
    int bit;
    const std::u16string* text;
  } entries[] = {{kMacroMenuNew, &tc_macro_msg5},           {kMacroMenuNewFolder, &tc_macro_msg6},
                 {kMacroMenuExport, &tc_macro_msg4},        {kMacroMenuRename, &tc_macro_menu_rename},
                 {kMacroMenuEditEvent, &tc_macro_msg7},     {kMacroMenuDelete, &tc_macro_msg10},
                 {kMacroMenuDeleteEvent, &tc_macro_msg10},  {kMacroMenuImport, &tc_macro_msg3},
                 {kMacroMenuImportFolder, &tc_macro_menu_importdir}, {kMacroMenuExportFolder, &tc_macro_msg22}};
  CMenuItem items[kMaxMenuItems] = {};
  int n = 0;
  for (const auto& e : entries)
    if (mask & e.bit) SetMenuItem(items, n++, kMenuRowType, e.bit, e.text->c_str());
  m_nLastMenuMask = mask;
  const QPoint at = QCursor::pos() + QPoint(2, 0);
  const int rowH = gVar.bIs4K ? 40 : 20, width = gVar.bIs4K ? 250 : 150;
  TrackMenuEx(GetSafeHwnd(), at, rowH, width, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, gVar.clrMenuTxtDn, 0, items, n);
}

void CMacroDlg::OnMenuPick(int value) {
  // The menu is taken down before the command runs, since several commands open a dialog.
  DestroyMenuEx();
  switch (value) {
    case kMacroMenuNew: OnNewMacro(); break;
    case kMacroMenuNewFolder: OnNewFolder(); break;
    case kMacroMenuExport: ExportMacro(); break;
    case kMacroMenuRename: OnRename(); break;
    case kMacroMenuEditEvent: OnEditEvent(); break;
    case kMacroMenuDelete: OnDelete(); break;
    case kMacroMenuDeleteEvent: DeleteEvent(); break;
    case kMacroMenuImport: ImportMacroFile(); break;
    case kMacroMenuImportFolder: ImportFolder(); break;
    case kMacroMenuExportFolder: ExportFolder(); break;
    default: break;
  }
}

void CMacroDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  DestroyMenuEx();
  CloseMenuDlg();
  // Record and Save are handled ahead of the recording guard: the first has to be able to stop a
  // recording, and the second stops it itself in ApplyToMacro. The buttons below are refused until
  // then.
  if (h == m_btnRecord.GetSafeHwnd()) {
    if (m_bRecording) StopRecording();
    else StartRecording();
    return;
  }
  if (h == m_btnSave.GetSafeHwnd()) {
    ApplyToMacro();
    return;
  }
  if (RefuseWhileRecording()) return;
  if (h == m_btnNew.GetSafeHwnd()) OnNewMacro();
  else if (h == m_btnDelete.GetSafeHwnd()) OnDelete();
  else if (h == m_btnCopy.GetSafeHwnd()) OnCopyMacro();
  else if (h == m_btnRename.GetSafeHwnd()) OnRename();
  else if (h == m_btnImport.GetSafeHwnd()) ImportZym();
  else if (h == m_btnExport.GetSafeHwnd()) ExportZym();
  else if (h == m_btnInsert.GetSafeHwnd()) InsertEvents();
  else if (h == m_btnDelEvent.GetSafeHwnd()) DeleteEvent();
  else if (h == m_btnUp.GetSafeHwnd()) MoveEvent(true);
  else if (h == m_btnDown.GetSafeHwnd()) MoveEvent(false);
  else if (h == m_rdoInsKey.GetSafeHwnd()) SetInsertType(0);
  else if (h == m_rdoInsMouse.GetSafeHwnd()) SetInsertType(1);
  else if (h == m_rdoInsDelay.GetSafeHwnd()) SetInsertType(2);
  else if (h == m_rdoDelayRec.GetSafeHwnd()) SetDelayMode(kDelayRecorded, 0);
  else if (h == m_rdoDelayNone.GetSafeHwnd()) SetDelayMode(kDelayNone, 0);
  else if (h == m_rdoDelayFixed.GetSafeHwnd()) SetDelayMode(kDelayFixed, kInsertedClickDelay);
  else if (h == m_chkLoopHeld.GetSafeHwnd()) {
    // The box does not toggle by itself in this mode, so each click flips it here; the record
    // follows at ApplyToMacro.
    m_chkLoopHeld.SetCheck(!m_chkLoopHeld.GetCheck());
    m_chkLoopHeld.update();
  }
}

plat::LRESULT CMacroDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    case plat::WM_TREE_CLICK:
      DestroyMenuEx();
      if (int(wParam) == kMacroListId) OnListItemClick(HTREEITEM(lParam));
      return 0;
    case plat::WM_TREE_DBLCLK:
      DestroyMenuEx();
      if (int(wParam) == kEventListId && lParam) OnEditEvent();
      return 0;
    case plat::WM_TREE_RCLICK: OnTreeRClick(int(wParam), HTREEITEM(lParam)); return 0;
    case plat::WM_TREE_DELKEY:
      // The Delete key may be one of the keys being recorded, so it must not delete a row
      // meanwhile.
      if (m_bRecording) return 0;
      if (int(wParam) == kMacroListId) OnDelete();
      else DeleteEvent();
      return 0;
    case plat::WM_MENU_PICK: OnMenuPick(int(wParam)); return 0;
    case plat::WM_MSGDLG_KEY: return OnRecordKey(unsigned(wParam), unsigned(lParam) & 0x80, NowMs());
    default: return 0;
  }
}

// Sees the events of the whole application and returns true to swallow one. While recording, or
// while the key insert field has the focus, every key event in this window is swallowed, so
// shortcuts and buttons do not react to keys meant as data.
bool CMacroDlg::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  if (!isVisible()) return false;
  auto* w = qobject_cast<QWidget*>(obj);
  // A dialog is a window of its own, so typing a name there passes through untouched.
  if (!w || w->window() != window()) return false;
  auto* ke = static_cast<QKeyEvent*>(e);
  const bool insertCapture = m_edtInsert.hasFocus() && m_nInsertType == 0;
  if (!m_bRecording && !insertCapture) {
    // Outside capture these keys are kept from the focused button or list, but pass when one of
    // the three text fields has the focus.
    switch (ke->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
      case Qt::Key_Space:
      case Qt::Key_F1: return !m_edtLoop.hasFocus() && !m_edtFixedDelay.hasFocus() && !m_edtInsert.hasFocus();
      default: return false;
    }
  }
  // A held key counts once: its repeats are swallowed before they reach the recorder or the field.
  if (ke->isAutoRepeat()) return true;
  const uint8_t vk = plat::VkFromKeyEvent(ke);
  if (!vk) return true;
  const unsigned dir = e->type() == QEvent::KeyRelease ? 0x80 : 0;
  if (m_bRecording) {
    // The event's own time tells when the key moved, so a delay in handling it does not end up in
    // the recorded pauses.
    const int64_t t = ke->timestamp() ? int64_t(ke->timestamp()) : NowMs();
    OnRecordKey(vk, dir, t);
  } else {
    m_edtInsert.setText(QString::fromStdU16String(VkToKeyName(vk)));
    // The field shows only a name; this code is what InsertEvents uses.
    m_nCapturedKey = vk;
  }
  return true;
}

void CMacroDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(18, 18, 21));
  if (m_pBkg && !m_pBkg->isNull()) p.drawImage(0, 0, *m_pBkg);
  // Starts 36 above the list, at y = 11, to put the list's colour behind its title as well.
  p.fillRect(kRcMacroList.adjusted(0, -36, 0, 0), ColorFromRef(gVar.clrLstBoxBkg));
  p.setFont(g_fntUi.Font());
  p.setPen(ColorFromRef(gVar.clrTxt));
  const unsigned fmt = plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_LEFT | plat::DT_END_ELLIPSIS;
  auto label = [&](const std::u16string& text, QRect rc) { plat::DrawText(p, text, rc, fmt); };
  // The label is placed from the control, so it moves and disappears with it. A radio at x = 320
  // with width 19 gets its text from 349 to 620.
  auto beside = [&](const std::u16string& text, const QWidget& w) {
    if (!w.isHidden()) label(text, Ltrb(w.x() + w.width() + 10, w.y() - 4, w.x() + 300, w.y() + w.height() + 4));
  };
  label(tc_macro_list, Ltrb(14, 11, 284, 45));
  label(tc_macro_key_list, Ltrb(kRcEventList.left(), 78, kRcEventList.left() + 220, 112));
  label(tc_macro_msg16, Ltrb(kColL, 176, kColL + 400, 204));
  beside(tc_macro_auto, m_rdoDelayRec);
  beside(tc_macro_nodelay, m_rdoDelayNone);
  // bottom() is the last row inside the rectangle, so + 5 reaches 4 past its exclusive edge and
  // matches the - 4 at the top.
  const QRect loop3 = Ltrb(kColL + 30, kRcDelayFixed.top() - 4, kRcFixedDelay.left() - 10, kRcDelayFixed.bottom() + 5);
  FitTextToRect(p, tc_macro_loop3, loop3);
  if (!gVar.nShowMacroOption) {
    label(tc_macro_loop, Ltrb(kColL, 334, kColL + 400, 362));
    const QRect loop1 = Ltrb(kColL, kRcLoop.top(), kRcLoop.left() - 10, kRcLoop.bottom() + 1);
    FitTextToRect(p, tc_macro_msg20, loop1);
    beside(tc_macro_loop2, m_chkLoopHeld);
  }
  label(tc_macro_lbl_insert, Ltrb(kColL, 482, kColL + 400, 510));
  beside(tc_macro_ins_key, m_rdoInsKey);
  beside(tc_macro_ins_mouse, m_rdoInsMouse);
  beside(tc_macro_ins_delay, m_rdoInsDelay);
}

void CMacroDlg::mousePressEvent(QMouseEvent* e) {
  DestroyMenuEx();
  if (g_pMenuDlg && !g_bMenuDlgBusy) CloseMenuDlg();
  // Pressing the left button on a free part of the page drags the whole window.
  if (e->button() == Qt::LeftButton)
    plat::StartWindowMove(this);
  plat::MsgTarget::mousePressEvent(e);
}

/*
 * Lets the user build per-key keyboard effects: choose an effect, select keys on the view, then
 * give them a unit type, a colour and a speed. Child controls report to OnMessage and OnCommand,
 * whose handlers write into g_pCurEffect, the units or the profile. The player renders from that
 * same data and posts WM_CUSTOM_COLOURS, on which the page copies the result into the view. The
 * selection lives in the view's nState and is read when a type or colour is applied. Adding,
 * deleting, renaming and importing also write the effect store.
 */
#include "lighting/customdlg.h"

#include <QPainter>
#include <algorithm>
#include <ctime>

#include "controls/menu.h"
#include "controls/msgdlg.h"
#include "controls/pngbtn.h"
#include "foundation/fonts.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "lighting/colorpanel.h"
#include "lighting/effectunit.h"
#include "lighting/kbview.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

CCustomDlg* g_pCustomDlg = nullptr;

namespace {

// Left column: the effect list under its buttons, the unit-type list under its band.
const QRect kRcEffectList = Ltrb(0, 67, 284, 470);
const QRect kRcUnitBand = Ltrb(0, 480, 284, 516);
const QRect kRcUnitList = Ltrb(0, 516, 284, 835);
// Control area: key-group checks, speed, random colour, swatches and panel.
const QRect kRcChkAll = Ltrb(350, 548, 374, 572);
const QRect kRcChkDigit = Ltrb(350, 598, 374, 622);
const QRect kRcChkWasd = Ltrb(350, 648, 374, 672);
const QRect kRcSpeed = Ltrb(560, 598, 800, 612);
const QRect kRcRandom = Ltrb(560, 698, 584, 722);
const QRect kRcSwatch = Ltrb(1000, 548, 1050, 588);
const QRect kRcPanel = Ltrb(850, 650, 1380, 790);
constexpr int kValueGap = 12, kValueWidth = 60;
constexpr int kLabelAbove = 24;
constexpr int kNameMax = 19;

std::u16string NameOf(const CUSTOMEFFECT& e) {
  const char16_t* end = std::find(std::begin(e.szName), std::end(e.szName), u'\0');
  return std::u16string(e.szName, end);
}

// Clears the whole array first, so a short name leaves no tail of a longer one in a record that is
// later exported as raw bytes. A 25-unit name keeps its first 19.
void SetName(CUSTOMEFFECT& e, const std::u16string& name) {
  std::fill(std::begin(e.szName), std::end(e.szName), u'\0');
  std::copy_n(name.begin(), std::min<size_t>(name.size(), kNameMax), e.szName);
}

CUSTOMEFFECT* FindEffect(uint32_t id) {
  for (LISTNODE* n = g_lstEffect.m_pHead; n; n = n->pNext) {
    auto* e = static_cast<CUSTOMEFFECT*>(n->pData);
    if (e && e->dwID == id) return e;
  }
  return nullptr;
}

// Effects the user never named carry the current language's default name.
void ApplyDefaultNames() {
  for (LISTNODE* n = g_lstEffect.m_pHead; n; n = n->pNext) {
    auto* e = static_cast<CUSTOMEFFECT*>(n->pData);
    if (e && !e->bUserNamed) SetName(*e, tc_msg17);
  }
}

// Sets bit t - 1 for each unit type t that some key uses; keys of types 1 and 3 give binary 101,
// which is 5. Tick renders only units whose bit is set, so the mask must be rebuilt after any
// change to nKeyUnit. Zero, the mark of a key without a unit, adds no bit.
void RebuildTypeMask(CUSTOMEFFECT* e) {
  uint32_t mask = 0;
  for (int32_t t : e->nKeyUnit)
    if (t >= 1 && t <= kEffectUnitTypes) mask |= 1u << (t - 1);
  e->dwTypeMask = mask;
}

int EffectKeys() { return std::clamp(gVar.nUIKeyNum, 0, kKeyCount); }
// Keys from this index on cannot be selected, though they still count in EffectKeys. With 104
// keys, an nMaxEftKeyIndex of 90 gives 90, and 0 means no narrower limit, so 104.
int EftKeyLimit() { return gVar.nMaxEftKeyIndex ? std::min<int>(gVar.nMaxEftKeyIndex, EffectKeys()) : EffectKeys(); }

bool IsDigitCode(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsWasdCode(uint32_t c) { return c == 'W' || c == 'A' || c == 'S' || c == 'D'; }

std::u16string Num(int v) { return QString::number(v).toStdU16String(); }

}  // namespace

CCustomDlg::CCustomDlg(QWidget* parent, CPageHost* host, const QRect& rcPage, const QImage* pageBkg)
    : CLightPageWnd(parent, rcPage, pageBkg), m_pHost(host) {
  g_lstEffect.m_nOwnFlag = kListOwnsPayload;
  g_lstEffect.m_pfnDelete = nullptr;
  InitUI();
  g_pCustomDlg = this;
}

CCustomDlg::~CCustomDlg() {
  // The player and writer end before the units, the effects and the view they read go.
  m_player.Stop();
  if (m_bTimer) plat::KillTimer(GetSafeHwnd(), kTimerCustom);
  if (g_pCustomDlg == this) g_pCustomDlg = nullptr;
  g_lstEffectUnit.RemoveAll();
}

int CCustomDlg::StorePid() const { return LightStorePid(m_pHost); }

// The order matters: the units are built from the view, RefreshFromProfile needs both the units
// and a current effect, and the final selection needs the filled lists. The player is not running
// yet, so effects are loaded and renamed here without its lock.
void CCustomDlg::InitUI() {
  m_imgThumb = LoadSkinImage(u"slider.png");

  m_treeEffect.Create(0x50000000u | TVS_SHOWSELALWAYS, kRcEffectList, this, kEffectListId);
  m_treeUnit.Create(0x50000000u | TVS_SHOWSELALWAYS, kRcUnitList, this, kUnitListId);
  for (CTreeCtrlExZy* t : {&m_treeEffect, &m_treeUnit}) {
    SetListLook(*t, 34, false);
    t->show();
  }

  MakeListButtons({&m_btnAdd, &m_btnDel, &m_btnModify, &m_btnImport, &m_btnExport}, this, m_pPageBkg);

  m_pView = new CKBColorDlg(this);
  m_pView->m_nMode = kKbModeColour;
  m_pView->m_clrHover = gVar.clrKeyOv;
  m_pView->m_clrSelect = gVar.clrKeyDn;
  m_pView->m_clrState = gVar.clrKeyDn;
  m_pView->m_bShowState = 1;
  m_pView->m_bBandSelect = 1;
  m_pView->m_nDrawType = gVar.nKbDrawType;
  if (gVar.nCurPID) InitKbView(m_pView, u"keyimg.png", gVar.nCurPID, m_pPageBkg);
  for (KBKEY& k : m_pView->m_Keys) {
    k.clrKey = 0;
    k.nState = 0;
  }

  MakeCheck(m_chkAll, this, m_pPageBkg, kRcChkAll);
  MakeCheck(m_chkDigit, this, m_pPageBkg, kRcChkDigit);
  MakeCheck(m_chkWasd, this, m_pPageBkg, kRcChkWasd);
  MakeCheck(m_chkRandom, this, m_pPageBkg, kRcRandom);

  if (!m_imgThumb.isNull())
    CreatePngSliderBar(m_sldSpeed, this, m_pPageBkg, &m_imgThumb, u"bar_nr.png", u"bar_ov.png", nullptr,
                       kUnitLevelMin, kUnitLevelMax, kCustomSpeedId, kRcSpeed, kRcSpeed);
  MakeValueLabel(m_lblSpeed, this, m_pPageBkg,
                 QRect(kRcSpeed.right() + 1 + kValueGap, kRcSpeed.top() - 3, kValueWidth, kRcSpeed.height() + 6));

  m_pSwatch = new CColorBtnDlg(this);
  m_pSwatch->setGeometry(kRcSwatch);
  m_pSwatch->m_bChooser = 1;
  m_pSwatch->m_clrFrameOff = 0x3A3230;
  m_pSwatch->m_clrFrameOn = 0x3A3230;
  m_pPanel = new CClrPanelDlg(this);
  m_pPanel->setGeometry(kRcPanel);
  m_pPanel->m_clrBk = gVar.clrLstBoxBkg;
  m_pPanel->InitUI();
  m_pSwatch->SetColor(m_pPanel->m_clrCur);

  FillUnitList();
  BuildEffectUnits(m_pView);

  // A default effect is made only when nothing was loaded and the list is empty too, so effects
  // still in the list from before are not joined by an extra one.
  if ((!gVar.nCurPID || LoadEffects(gVar.nCurPID) == 0) && !g_lstEffect.m_nCount) AddDefaultEffect();
  if (!g_pCurEffect && g_lstEffect.m_pHead) g_pCurEffect = static_cast<CUSTOMEFFECT*>(g_lstEffect.m_pHead->pData);
  ApplyDefaultNames();  // the store may come from a session in another language
  FillEffectList();
  RefreshFromProfile();
  // A stored entry out of range is pulled in: 12 becomes 8 and -1 becomes 0. The entry is then
  // only displayed; SelectUnitType would be an edit, as it writes the type into selected keys.
  const int entry = g_pCurProfile ? std::clamp(int(g_pCurProfile->nCustomUnitItem), 0, kUnitListEntries - 1) : 0;
  m_treeUnit.SelectByData(uint32_t(entry));
  ShowEntryLevel(entry);
  ShowUnitControls(entry);
}

void CCustomDlg::AddDefaultEffect() {
  CUSTOMEFFECT e;
  NewEffect(&e, tc_msg17.c_str());
  e.bUserNamed = 0;
  g_pCurEffect = AddEffect(&e);
}

// Row b carries b as its data and stands for unit type b + 1, and row 8 means no unit. Texts start
// at tc_custom[1], and the first empty one ends the list.
void CCustomDlg::FillUnitList() {
  m_treeUnit.DeleteAllItems();
  for (int b = 0; b < kUnitListEntries && b < tc_custom_count; ++b) {
    if (tc_custom[b + 1].empty()) break;
    m_treeUnit.InsertItem(TVI_ROOT, 0, 0, nullptr, tc_custom[b + 1].c_str(), uint32_t(b), 0, 30);
  }
}

void CCustomDlg::AppendEffectItem(const CUSTOMEFFECT& e) {
  // The row holds the effect's id rather than a pointer, so a click is looked up again and a
  // removed effect is simply not found.
  m_treeEffect.InsertItem(TVI_ROOT, 0, 0, nullptr, NameOf(e).c_str(), e.dwID, 0, 30);
}

void CCustomDlg::FillEffectList() {
  m_treeEffect.DeleteAllItems();
  for (LISTNODE* n = g_lstEffect.m_pHead; n; n = n->pNext) {
    auto* e = static_cast<CUSTOMEFFECT*>(n->pData);
    if (e && e->dwID) AppendEffectItem(*e);
  }
  if (g_pCurEffect) m_treeEffect.SelectByData(g_pCurEffect->dwID);
}

int CCustomDlg::SelectedUnitEntry() const {
  const int64_t d = m_treeUnit.GetSelData();
  return d >= 0 && d < kUnitListEntries ? int(d) : -1;
}

bool CCustomDlg::IsKeySelected(int nKey) const {
  return nKey >= 0 && nKey < kKbViewKeys && m_pView->m_Keys[nKey].nState != 0;
}

void CCustomDlg::SetSpeedText(int value) {
  m_lblSpeed.SetText(Num(value), 0);
  m_lblSpeed.update();
}

// ---- CPage ----

void CCustomDlg::RelabelTexts() {
  // Must be read before FillUnitList empties the tree. It is used only without a profile, whose
  // own entry comes first otherwise.
  const int entry = SelectedUnitEntry();
  FillUnitList();
  const int want = g_pCurProfile ? int(g_pCurProfile->nCustomUnitItem) : entry;
  if (want >= 0) m_treeUnit.SelectByData(uint32_t(want));
  {
    std::lock_guard<std::mutex> lk(m_player.Lock());
    ApplyDefaultNames();
  }
  FillEffectList();
  update();
}

// Takes the speeds from the current effect, not the profile, and hands them to the units: row b
// belongs to type b + 1. With no current effect the units stay as they are.
void CCustomDlg::RefreshFromProfile() {
  CUSTOMEFFECT* e = g_pCurEffect;
  if (!e) return;
  std::lock_guard<std::mutex> lk(m_player.Lock());
  for (int b = 0; b < kEffectUnitTypes; ++b) UpdateEffectUnit(b + 1, int(e->UnitParam[b][1]), m_pView);
}

void CCustomDlg::StopLive() {
  // Joins the threads, so neither of them reads the effects, the units or the view after it.
  // Calling StopLive twice is harmless, since Stop returns at once when nothing was started.
  m_player.Stop();
  if (m_bTimer) plat::KillTimer(GetSafeHwnd(), kTimerCustom);
  m_bTimer = false;
  m_bLive = false;
}

void CCustomDlg::StartLive() {
  if (m_bLive) return;
  m_bLive = true;
  m_player.Start(m_pView, gVar.nRealTy, GetSafeHwnd());
  if (!gVar.nRealTy) {
    plat::SetTimer(GetSafeHwnd(), kTimerCustom, kTimerCustomMs);
    m_bTimer = true;
  }
}

void CCustomDlg::showEvent(QShowEvent* e) {
  CLightPageWnd::showEvent(e);
  StartLive();
}

void CCustomDlg::hideEvent(QHideEvent* e) {
  StopLive();
  CLightPageWnd::hideEvent(e);
}

// ---- effect list ----

void CCustomDlg::OnAdd() {
  std::u16string name;
  if (!InputText(this, tc_msg14, name)) return;
  CUSTOMEFFECT e;
  NewEffect(&e, name.c_str());
  e.bUserNamed = 1;
  // The new effect joins the list and the tree but does not become current; a click on its row
  // does that.
  CUSTOMEFFECT* added = AddEffect(&e);
  if (!added) return;
  AppendEffectItem(*added);
  m_treeEffect.update();
  if (const int pid = StorePid()) SaveEffects(pid);
}

void CCustomDlg::OnDelete() {
  if (g_lstEffect.m_nCount <= 1 || !g_pCurEffect) return;
  const HTREEITEM h = m_treeEffect.GetSelectedItem();
  {
    // Removal and the move of g_pCurEffect happen under one lock, so a tick cannot find the
    // pointer aimed at a removed record. The list's first effect becomes current, whatever the
    // position of the deleted one.
    std::lock_guard<std::mutex> lk(m_player.Lock());
    RemoveEffect(g_pCurEffect->dwID);
    g_pCurEffect = g_lstEffect.m_pHead ? static_cast<CUSTOMEFFECT*>(g_lstEffect.m_pHead->pData) : nullptr;
  }
  if (h) m_treeEffect.DeleteItem(h);
  if (g_pCurEffect) m_treeEffect.SelectByData(g_pCurEffect->dwID);
  m_treeEffect.update();
  if (const int pid = StorePid()) SaveEffects(pid);
}

void CCustomDlg::OnRename() {
  CUSTOMEFFECT* e = g_pCurEffect;
  if (!e) return;
  std::u16string name;
  // Asked before the lock is taken, so the effect keeps playing while the user types. An empty
  // name changes nothing.
  if (!InputText(this, tc_msg14, name) || name.empty()) return;
  {
    std::lock_guard<std::mutex> lk(m_player.Lock());
    SetName(*e, name);
    e->bUserNamed = 1;
  }
  if (const HTREEITEM h = m_treeEffect.GetSelectedItem()) m_treeEffect.SetItemText(h, NameOf(*e).c_str());
  m_treeEffect.update();
  if (const int pid = StorePid()) SaveEffects(pid);
}

void CCustomDlg::ImportFile(const fs::path& path) {
  CUSTOMEFFECT e;
  std::string why;
  // A file that is not one good record is refused as a whole.
  if (!ReadDseFile(path, &e, &why)) {
    LOG("Import effect %s refused: %s", path.string().c_str(), why.c_str());
    ShowMsg(this, tc_dse_refused);
    return;
  }
  // The file's own id may already be in the list, for instance when the same file is imported
  // twice, and rows are found by id, so a free one is made.
  e.dwID = MakeRecordId([](uint32_t id) { return FindEffect(id) != nullptr; });
  SetName(e, plat::Utf8ToUtf16(path.stem().string()));
  e.bUserNamed = 1;
  // CheckEffectRecord does not compare the mask with the keys, so it is worked out anew.
  RebuildTypeMask(&e);
  CUSTOMEFFECT* added = AddEffect(&e);
  if (!added) return;
  AppendEffectItem(*added);
  m_treeEffect.update();
  if (const int pid = StorePid()) SaveEffects(pid);
}

void CCustomDlg::ExportFile(const fs::path& path) {
  CUSTOMEFFECT copy;
  {
    // Only the copy is made under the lock; the slow disk write runs after it is released and does
    // not hold up playback.
    std::lock_guard<std::mutex> lk(m_player.Lock());
    if (!g_pCurEffect) return;
    copy = *g_pCurEffect;
  }
  if (!WriteDseFile(path, copy)) ShowMsg(this, tc_dse_write_failed);
}

void CCustomDlg::OnEffectClick() {
  const int64_t id = m_treeEffect.GetSelData();
  if (id < 0) return;
  CUSTOMEFFECT* e = FindEffect(uint32_t(id));
  if (!e) return;
  std::lock_guard<std::mutex> lk(m_player.Lock());
  g_pCurEffect = e;
}

// ---- unit types ----

void CCustomDlg::OnUnitClick() {
  const int entry = SelectedUnitEntry();
  if (!g_pCurProfile || entry < 0) return;
  // Frames still waiting were made with the old key assignment, so they are dropped.
  m_player.ClearQueue();
  g_pCurProfile->nCustomUnitItem = entry;
  SelectUnitType(entry);
}

// Entry 0, type 1, has no speed; entries 1 to 7 have one; entry 8, no unit, shows neither speed
// nor colours. Colour controls also need an RGB keyboard, and without one the random check is
// cleared so that SelectUnitType uses the panel colour.
void CCustomDlg::ShowUnitControls(int entry) {
  const int type = entry + 1;
  const bool unit = entry >= 0 && type <= kEffectUnitTypes;
  const bool speed = unit && type >= 2;
  m_sldSpeed.setVisible(speed);
  m_lblSpeed.setVisible(speed);
  const bool colour = unit && gVar.bRGBKb;
  m_pPanel->setVisible(colour);
  m_pSwatch->setVisible(colour);
  m_chkRandom.setVisible(colour);
  if (!gVar.bRGBKb) m_chkRandom.SetCheck(0);
  update();
}

// Steps a linear congruential generator and uses its upper bits, since the low ones repeat
// quickly. From seed 1 the next seed is 1103527590, whose upper half is 16838: among 7 that picks
// index 3, yellow, and among 6 index 2, blue. The argument must be 1 to 7, the size of the table.
COLORREF CCustomDlg::RandomColour(int among) {
  m_nSeed = m_nSeed * 1103515245u + 12345u;
  return kRandomColours[(m_nSeed >> 16) % unsigned(among)];
}

void CCustomDlg::ShowEntryLevel(int entry) {
  const CUSTOMEFFECT* e = g_pCurEffect;
  if (!e || entry < 0 || entry >= kUnitListEntries) return;
  const int level = int(e->UnitParam[entry][1]);
  SetSpeedText(level);
  // A notifying SetPos would come back through OnSliderSetPos and write the level into the
  // profile, though the user changed nothing.
  const int notify = m_sldSpeed.m_bNotifyOnSet;
  m_sldSpeed.m_bNotifyOnSet = 0;
  m_sldSpeed.SetPos(level);
  m_sldSpeed.m_bNotifyOnSet = notify;
}

// Shows the entry's controls, then gives its type to the selected keys; with none selected, no key
// changes.
void CCustomDlg::SelectUnitType(int entry) {
  CUSTOMEFFECT* e = g_pCurEffect;
  if (!e || entry < 0 || entry >= kUnitListEntries) return;
  const int type = entry + 1;
  const bool none = type > kEffectUnitTypes;
  ShowEntryLevel(entry);
  ShowUnitControls(entry);
  m_nSeed = unsigned(std::time(nullptr));
  bool any = false;
  {
    std::lock_guard<std::mutex> lk(m_player.Lock());
    for (int i = 0; i < EffectKeys(); ++i) {
      if (!IsKeySelected(i)) continue;
      any = true;
      e->nKeyUnit[i] = none ? 0 : type;
      if (none) {
        e->clrKey[i] = 0;
        m_pView->m_Keys[i].clrKey = 0;
      } else if (m_chkRandom.GetCheck()) {
        e->clrKey[i] = RandomColour(7);
      } else {
        e->clrKey[i] = m_pPanel->m_clrCur & 0xFFFFFF;
      }
    }
    // Rebuilt before the lock is released, so a tick never sees new key types with the old mask.
    RebuildTypeMask(e);
  }
  if (any) m_pView->update();
  update(Ltrb(315, 517, 1358, 800));
}

// ---- keys ----

void CCustomDlg::OnKeyClick(int nKey) {
  if (nKey < 0 || nKey >= EftKeyLimit()) return;
  KBKEY& k = m_pView->m_Keys[nKey];
  k.nState = k.nState ? 0 : 1;
  m_pView->update();
}

void CCustomDlg::OnKeysSelected() {
  for (int i = 0; i < EffectKeys(); ++i) m_pView->m_Keys[i].nState = 0;
  for (int16_t k : m_pView->m_nBandKeys)
    if (k >= 0 && k < EftKeyLimit()) m_pView->m_Keys[k].nState = 1;
  m_pView->update();
}

void CCustomDlg::SelectGroup(bool (*inGroup)(uint32_t code), bool on) {
  for (int i = 0; i < EftKeyLimit(); ++i)
    if (inGroup(m_pView->m_Keys[i].nCode)) m_pView->m_Keys[i].nState = on ? 1 : 0;
  m_pView->update();
}

// The page flips the check itself and applies the new state. The digit and W A S D checks touch
// only their own keys, leaving the rest of the selection alone.
void CCustomDlg::OnGroupCheck(CPngBtn& check) {
  const int on = check.GetCheck() ? 0 : 1;
  check.SetCheck(on);
  if (&check == &m_chkDigit) {
    SelectGroup(&IsDigitCode, on);
  } else if (&check == &m_chkWasd) {
    SelectGroup(&IsWasdCode, on);
  } else {
    const int limit = EftKeyLimit();
    // Keys past the limit are cleared even when switching on: with 104 keys and a limit of 90,
    // keys 90 to 103 stay off.
    for (int i = 0; i < EffectKeys(); ++i) m_pView->m_Keys[i].nState = i < limit ? uint32_t(on) : 0;
    m_chkDigit.SetCheck(on);
    m_chkWasd.SetCheck(on);
    m_pView->update();
  }
}

// ---- colours ----

void CCustomDlg::ColourSelectedKeys(COLORREF clr) {
  CUSTOMEFFECT* e = g_pCurEffect;
  if (!e) return;
  // std::mutex is not recursive, so callers must not hold the player's lock already; OnRandomCheck
  // therefore calls here before it takes the lock itself.
  std::lock_guard<std::mutex> lk(m_player.Lock());
  for (int i = 0; i < EffectKeys(); ++i)
    if (IsKeySelected(i)) e->clrKey[i] = clr & 0xFFFFFF;
}

void CCustomDlg::OnRandomCheck() {
  m_chkRandom.SetCheck(!m_chkRandom.GetCheck());
  CUSTOMEFFECT* e = g_pCurEffect;
  if (!e) return;
  if (!m_chkRandom.GetCheck()) {
    ColourSelectedKeys(m_pPanel->m_clrCur);
    return;
  }
  m_nSeed = unsigned(std::time(nullptr));
  std::lock_guard<std::mutex> lk(m_player.Lock());
  // Six leaves out white, the table's last colour, which SelectUnitType does allow with 7.
  for (int i = 0; i < EffectKeys(); ++i)
    if (IsKeySelected(i)) e->clrKey[i] = RandomColour(6);
}

void CCustomDlg::OnColorPicked(COLORREF clr) {
  clr &= 0xFFFFFF;
  m_pPanel->NotifyColor(clr, 1 | 2);
  m_pSwatch->SetColor(clr);
  if (!g_pCurEffect) return;
  // A picked colour ends random mode, so unit types chosen later use that colour as well.
  m_chkRandom.SetCheck(0);
  ColourSelectedKeys(clr);
}

// ---- speed ----

void CCustomDlg::OnSliderTrack(int value, int id) {
  // During a drag only the number follows; the level is stored on WM_SLIDER_SETPOS.
  if (id == kCustomSpeedId) SetSpeedText(value);
}

void CCustomDlg::OnSliderSetPos(int value, int id) {
  if (id != kCustomSpeedId) return;
  SetSpeedText(value);
  const int entry = SelectedUnitEntry();
  if (!g_pCurProfile || entry < 0 || entry >= kCustomRowCount) return;
  g_pCurProfile->CustomRow[entry].byLevel = uint8_t(value);
  std::lock_guard<std::mutex> lk(m_player.Lock());
  UpdateEffectUnit(entry + 1, value, m_pView);
}

// ---- live colours ----

void CCustomDlg::OnLiveColours() {
  // The posted message carries no colours, so a late one just shows the newest state of the
  // player.
  COLORREF clr[kKeyCount];
  m_player.CopyDisplayColours(clr);
  for (int i = 0; i < EffectKeys(); ++i) m_pView->m_Keys[i].clrKey = clr[i];
  m_pView->update();
}

// ---- messages ----

void CCustomDlg::OnCommand(plat::HWND h) {
  if (!h) return;
  if (h == m_btnAdd.GetSafeHwnd()) {
    OnAdd();
  } else if (h == m_btnDel.GetSafeHwnd()) {
    OnDelete();
  } else if (h == m_btnModify.GetSafeHwnd()) {
    OnRename();
  } else if (h == m_btnImport.GetSafeHwnd()) {
    plat::FileDialogRequest req;
    req.strDefExt = u".dse";
    req.strFileName = u"*.dse";
    req.strFilter = u"dse(*.dse)|*.dse|";
    std::u16string chosen;
    if (plat::ShowFileDialog(this, req, chosen)) ImportFile(fs::path(plat::Utf16ToUtf8(chosen)));
  } else if (h == m_btnExport.GetSafeHwnd()) {
    if (!g_pCurEffect) return;
    plat::FileDialogRequest req;
    req.bSave = true;
    req.strDefExt = u".dse";
    req.strFileName = NameOf(*g_pCurEffect) + u".dse";
    req.strFilter = u"dse(*.dse)|*.dse|";
    std::u16string chosen;
    if (plat::ShowFileDialog(this, req, chosen)) ExportFile(fs::path(plat::Utf16ToUtf8(chosen)));
  } else if (h == m_chkAll.GetSafeHwnd()) {
    OnGroupCheck(m_chkAll);
  } else if (h == m_chkDigit.GetSafeHwnd()) {
    OnGroupCheck(m_chkDigit);
  } else if (h == m_chkWasd.GetSafeHwnd()) {
    OnGroupCheck(m_chkWasd);
  } else if (h == m_chkRandom.GetSafeHwnd()) {
    OnRandomCheck();
  }
}

plat::LRESULT CCustomDlg::OnMessage(unsigned msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_TREE_CLICK:
    case plat::WM_TREE_RCLICK:
      if (int(wParam) == kUnitListId)
        OnUnitClick();
      else
        OnEffectClick();
      return 0;
    case plat::WM_SLIDER_SETPOS: OnSliderSetPos(int(std::intptr_t(wParam)), int(lParam)); return 0;
    case plat::WM_SLIDER_TRACK: OnSliderTrack(int(std::intptr_t(wParam)), int(lParam)); return 0;
    case plat::WM_CLRBTN_COLOR:
    case plat::WM_CLRPANEL_COLOR: OnColorPicked(COLORREF(wParam)); return 0;
    case plat::WM_CLRBTN_CHECK: return 1;
    case plat::WM_KB_KEYCLICK: OnKeyClick(int(std::intptr_t(wParam))); return 0;
    case plat::WM_KB_SELECTED: OnKeysSelected(); return 0;
    case plat::WM_TIMER:
      if (unsigned(wParam) == kTimerCustom && !gVar.nRealTy) m_player.OnTimer();
      return 0;
    case WM_CUSTOM_COLOURS: OnLiveColours(); return 0;
    case plat::WM_MENU_PICK: CloseMenuDlg(); return 0;
    case plat::WM_COMMAND: OnCommand(plat::HWND(lParam)); return 0;
    default: return 0;
  }
}

// ---- painting ----

void CCustomDlg::PaintPicture(QPainter&) {}

void CCustomDlg::PaintLabels(QPainter& p, LabelPainter& lp) {
  // isHidden tells whether the control itself was hidden; isVisible would also be false while the
  // page is not shown.
  if (!m_sldSpeed.isHidden()) lp.Above(m_sldSpeed.geometry(), tc_adv_str[2], kLabelAbove);
  lp.Right(m_chkAll.geometry(), tc_adv_str[3], 160);
  lp.Right(m_chkDigit.geometry(), tc_adv_str[4], 160);
  lp.Right(m_chkWasd.geometry(), u"WASD", 160);
  p.fillRect(kRcUnitBand, ColorFromRef(gVar.clrLstBoxBkg));
  lp.Right(QRect(kRcUnitBand.left(), kRcUnitBand.top(), 1, kRcUnitBand.height()), tc_adv_str[5], 260);
  if (!m_pPanel->isHidden()) {
    lp.Above(m_pPanel->geometry(), tc_adv_str[18], kLabelAbove);
    lp.Above(m_pSwatch->geometry(), tc_adv_str[21], kLabelAbove);
    p.setPen(QColor(0x28, 0x28, 0x28));
    p.setBrush(Qt::NoBrush);
    p.drawRect(m_pSwatch->geometry().adjusted(-2, -2, 1, 1));
    p.drawRect(m_pPanel->geometry().adjusted(-2, -2, 1, 1));
  }
  if (!m_chkRandom.isHidden()) lp.Right(m_chkRandom.geometry(), tc_adv_str[20], 250);
}

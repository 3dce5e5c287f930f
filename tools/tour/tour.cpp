// Screenshot tour of the program's windows with simulated keyboards, rendered offscreen into PNG files:
// the start page with no, one and several keyboards, the workspace of each keyboard with every tab it
// has, and the start page after a keyboard was unplugged. Boxes are answered with Cancel and listed in
// "boxes.txt".
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMenu>
#include <QToolTip>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>

#include "controls/msgdlg.h"
#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/fonts.h"
#include "foundation/globals.h"
#include "foundation/langtext.h"
#include "lighting/kbview.h"
#include "lighting/customdlg.h"
#include "lighting/effectunit.h"
#include "lighting/ledpage.h"
#include "lighting/sideledpage.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "shell/app.h"
#include "controls/menu.h"
#include "keys/keyassign.h"
#include "keys/keypage.h"
#include "keys/keypicker.h"
#include "keys/keytip.h"
#include "keys/macropage.h"
#include "screen/burndlg.h"
#include "screen/importdlg.h"
#include "screen/framestrip.h"
#include "screen/screenpage.h"
#include "screen/screenview.h"
#include "foundation/macro.h"
#include "foundation/profile.h"
#include "shell/mainwnd.h"
#include "shell/scalehost.h"
#include "shell/update.h"
#include "shell/welcome.h"
#include "shell/workspace.h"
#include "sim/simulate.h"

namespace fs = std::filesystem;

namespace {

QString g_outDir;
QStringList g_boxes;
QString g_boxShot;  // the next box is saved under this name

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool Save(QWidget* w, const QString& name) {
  QImage img(w->size(), QImage::Format_ARGB32);
  img.fill(Qt::black);
  w->render(&img);
  const QString path = QDir(g_outDir).filePath(name + QStringLiteral(".png"));
  const bool ok = img.save(path);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", path.toLocal8Bit().constData());
  return ok;
}

// One run of the main window over a simulated set of keyboards.
class Session {
 public:
  explicit Session(const std::string& list) {
    ReadCfgIni();
    gVar.nNoUpdate = 1;  // no update check during the tour
    sim::StartSimulation(list);
    m_dlg = std::make_unique<CVarnoxDlg>(0);
    m_dlg->OnInitDialog();
    Pump(300);
  }
  ~Session() {
    m_dlg->DestroyWindow();
    m_dlg.reset();
    sim::StopSimulation();
  }
  CVarnoxDlg& Dlg() { return *m_dlg; }

 private:
  std::unique_ptr<CVarnoxDlg> m_dlg;
};

// The lighting page with the key-group effect (a few keys coloured, one rubber band) and with the music
// effect, then back to the effect it showed.
void ShotLightStates(CVarnoxDlg& dlg, CSettingDlg* ws, const QString& prefix) {
  auto* led = dynamic_cast<CLedDlg*>(ws->Page(kPageLight));
  if (!led || ws->m_nCurTab != kPageLight || !g_pCurProfile) return;
  const int before = g_pCurProfile->nLedIndex;
  if (led->m_tree.SelectByData(uint32_t(gVar.nGaoshouIndex))) {
    led->OnEffectSelect();
    led->OnColorPicked(0x0080FF);
    for (int k : {0, 1, 2, 3, 4}) led->OnKeyClick(k);
    led->OnColorPicked(0xFFC704);
    led->m_pView->CatchBand({0, 60, 400, 120});
    led->OnKeysSelected();
    Pump(100);
    Save(&dlg, prefix + QStringLiteral("_tab3_groups"));
  }
  if (led->m_tree.SelectByData(uint32_t(kMusicLedIndex))) {
    led->OnEffectSelect();
    Pump(50);
    Save(&dlg, prefix + QStringLiteral("_tab3_music"));
  }
  if (led->m_tree.SelectByData(uint32_t(before))) led->OnEffectSelect();
  Pump(50);
}

// The custom effect page with the W A S D keys on the breathing unit in a chosen colour.
void ShotCustomStates(CVarnoxDlg& dlg, CSettingDlg* ws, const QString& prefix) {
  auto* page = dynamic_cast<CCustomDlg*>(ws->Page(kPageCustom));
  if (!page || ws->m_nCurTab != kPageCustom || !g_pCurProfile) return;
  page->OnGroupCheck(page->m_chkWasd);
  page->OnColorPicked(0x0080FF);
  if (page->m_treeUnit.SelectByData(uint32_t(kUnitBreath - 1))) page->OnUnitClick();
  Pump(100);
  Save(&dlg, prefix + QStringLiteral("_tab4_breath"));
}

// Every tab the keyboard has (only the lighting and custom effect tabs with lightOnly).
void ShotTabs(CVarnoxDlg& dlg, const QString& prefix, bool lightOnly = false) {
  CSettingDlg* ws = dlg.m_pSettingDlg;
  if (!ws) return;
  for (int t = kFirstTab; t <= kLastTab; ++t) {
    if (!ws->Page(t)) continue;
    if (lightOnly && t != kPageLight && t != kPageSideLed && t != kPageCustom) continue;
    ws->ShowTab(t);
    Pump(50);
    if (ws->m_nCurTab != t) continue;
    Save(&dlg, QStringLiteral("%1_tab%2").arg(prefix).arg(t));
    if (t == kPageLight) ShotLightStates(dlg, ws, prefix);
    if (t == kPageCustom) ShotCustomStates(dlg, ws, prefix);
  }
}

void ShotMacroPage(CVarnoxDlg& dlg, const QString& prefix);
void ShotScreen(CVarnoxDlg& dlg, const QString& prefix);
void ShotKeyLayers(CVarnoxDlg& dlg, const QString& prefix);

// Opens each keyboard of the session from the start page and shoots its tabs (and the macro page's states
// of the wireless ones); lightOnly keeps to the lighting tabs and the screen page.
void ShotEveryKeyboard(CVarnoxDlg& dlg, const QString& prefix, bool lightOnly) {
  CWelcomDlg* start = dlg.m_pWelcomDlg;
  for (int j = 0; start && j < start->m_nShown; ++j) {
    CHidDev* dev = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
      int k = 0;
      for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext, ++k)
        if (k == j) dev = static_cast<DEVCELL*>(n->pData)->pHidDev;
    }
    if (!dev || dev->m_bOtherKB) continue;
    const int pid = dev->m_nPID;
    start->OnDeviceButton(j);
    Pump(100);
    ShotTabs(dlg, prefix + QString::asprintf("_%04X", unsigned(pid)), lightOnly);
    if (!lightOnly && dev->IsWireless()) ShotMacroPage(dlg, prefix + QString::asprintf("_%04X", unsigned(pid)));
    if (gVar.bShowScreen) ShotScreen(dlg, prefix + QString::asprintf("_%04X", unsigned(pid)));  // also in German
    if (!lightOnly) ShotKeyLayers(dlg, prefix + QString::asprintf("_%04X", unsigned(pid)));
    dlg.ShowPage(0);
    Pump(50);
  }
}

// The macro page with a recorded macro selected.
void ShotMacroPage(CVarnoxDlg& dlg, const QString& prefix) {
  CSettingDlg* ws = dlg.m_pSettingDlg;
  if (!ws) return;
  ws->ShowTab(kPageMacro);
  Pump(50);
  auto* page = dynamic_cast<CMacroDlg*>(ws->Page(kPageMacro));
  if (!page || ws->m_nCurTab != kPageMacro) return;
  if (!page->GetSelMacro()) {
    for (const char16_t* name : {u"Fire burst", u"Build wall", u"Quick save"}) {
      MACRO m;
      if (!NewMacro(name, &m)) return;
      m.Events[0] = {0x41, 1, 20};
      m.Events[1] = {0x41, 0, 0};
      if (!AddMacro(&m)) return;
      page->AddMacroItem(m);
    }
    page->m_lstMacro.SelectItem(page->m_lstMacro.GetRootItem());
  }
  page->SetEventItems({{kItemKeyDown, 0xA2}, {kItemDelay, 35}, {kItemKeyDown, 0x46}, {kItemDelay, 92},
                       {kItemKeyUp, 0x46}, {kItemDelay, 18}, {kItemKeyUp, 0xA2}, {kItemDelay, 240},
                       {kItemKeyDown, 0xF0}, {kItemDelay, 30}, {kItemKeyUp, 0xF0}});
  page->ApplyToMacro();
  Pump(50);
  Save(&dlg, prefix + QStringLiteral("_tab2_recorded"));
  // The context menu of a macro, and the editor of a delay event.
  page->OnTreeRClick(kMacroListId, page->m_lstMacro.GetSelectedItem());
  Pump(50);
  if (QWidget* menu = OpenMenuEx()) Save(menu, prefix + QStringLiteral("_tab2_menu"));
  DestroyMenuEx();
  for (HTREEITEM h = page->m_lstEvent.GetRootItem(); h; h = page->m_lstEvent.GetNextSiblingItem(h))
    if (const CTreeItemData* r = page->m_lstEvent.GetItemRecord(h); r && r->nValue2 == kItemDelay) {
      page->m_lstEvent.SelectItem(h);
      break;
    }
  g_boxShot = prefix + QStringLiteral("_tab2_edit_delay");
  page->OnEditEvent();
  g_boxShot.clear();
}

// The key page on each of its layers, with a few keys given other functions (their marks show).
void ShotKeyLayers(CVarnoxDlg& dlg, const QString& prefix) {
  CSettingDlg* ws = dlg.m_pSettingDlg;
  if (!ws || !g_pCurProfile) return;
  ws->ShowTab(kPageKey);
  Pump(50);
  auto* page = dynamic_cast<CKeyDlg*>(ws->Page(kPageKey));
  if (!page || ws->m_nCurTab != kPageKey) return;
  const int saved = gVar.bApplyNow;
  gVar.bApplyNow = 0;
  for (int l = 0; l < kLayerCount; ++l) {
    if (page->m_btnLayer[l].isHidden()) continue;
    page->ShowLayer(l);
    for (int k : {2 + l, 20 + l, 40 + l}) {
      page->SelectKey(k);
      const KEYINFO f = PaletteKeyFunc(uint8_t('Q' + l));
      page->OnSetKeyFunc(&f);
    }
    page->OnKeyHover(-1);
    Pump(30);
    Save(&dlg, prefix + QStringLiteral("_tab1_layer%1").arg(l));
  }
  page->ShowLayer(0);
  gVar.bApplyNow = saved;
}

// The key function picker on a key of each kind of function, and the key tip of a macro key.
void ShotPicker(CVarnoxDlg& dlg, const QString& prefix) {
  if (!g_pCurProfile) return;
  PROFILE& p = *g_pCurProfile;
  const int key = 20, layer = p.nCurLayer;
  const KEYINFO saved = p.KeyInfo[layer][key];
  uint32_t macroId = 0;
  for (const LISTNODE* n = g_lstMacro.m_pHead; n && !macroId; n = n->pNext) macroId = static_cast<MACRO*>(n->pData)->dwID;
  KEYINFO combo{};
  combo.dwFunc = MakeKeyFunc(2, 0);
  combo.byModifier = 0x03;
  combo.byKey = 'S';
  KEYINFO macro{};
  macro.dwFunc = MakeKeyFunc(kKeyFuncMacro, 0);
  SetKeyMacroId(macro, macroId);
  macro.byMode = 2;
  KEYINFO mouse{}, media{}, office{};
  mouse.dwFunc = 0x01000013;
  media.dwFunc = 0x04000026;
  office.dwFunc = 0x07000040;
  const struct {
    KEYINFO ki;
    const char* name;
  } kinds[] = {{combo, "combo"}, {macro, "macro"}, {mouse, "mouse"}, {media, "media"}, {office, "office"}};
  for (const auto& k : kinds) {
    p.KeyInfo[layer][key] = k.ki;
    CKeyFunPickDlg picker(&dlg);
    picker.m_nKeyIndex = key;
    picker.InitDialog();
    Save(&picker, prefix + QStringLiteral("_picker_") + QLatin1String(k.name));
  }
  p.KeyInfo[layer][key] = macro;
  CreateTipsDlg();
  g_pTipsDlg->resize(kTipWidth, kTipHeight);
  g_pTipsDlg->m_nKeyIndex = key;
  Save(g_pTipsDlg, prefix + QStringLiteral("_keytip"));
  DestroyTipsDlg();
  p.KeyInfo[layer][key] = saved;
}

// A screen keyboard for the burn shot: every frame goes through until frame `stickAt`, which reports half of
// its bytes and waits for the cancel.
class TourScreenDev : public CHidDev {
 public:
  explicit TourScreenDev(int stickAt) : m_nStickAt(stickAt) {}
  int SetGIFParam(int, int, int, int) override { return 1; }
  // The burn's closing apply reaches this stand-in while it is current: taken as written.
  int ApplySetting(PROFILE*, plat::HWND, unsigned, int, int) override { return 1; }
  int WriteBitmap(const uint8_t*, int len, int frame, const BitmapProgressFn& progress) override {
    progress(frame, len, len / 2);
    if (frame != m_nStickAt) return 1;
    stuck = true;
    for (int i = 0; i < 5000 && !IsCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
  }
  std::atomic<bool> stuck{false};

 private:
  int m_nStickAt;
};

// The screen page with its frames, the import dialog over the model's animation and the burn's progress.
void ShotScreen(CVarnoxDlg& dlg, const QString& prefix) {
  CSettingDlg* ws = dlg.m_pSettingDlg;
  if (!ws) return;
  ws->ShowTab(kPageScreen);
  Pump(50);
  auto* page = dynamic_cast<CScreenDlg*>(ws->Page(kPageScreen));
  if (!page || ws->m_nCurTab != kPageScreen) return;
  page->View()->SetCurrent(5);
  page->Strip()->update();
  Pump(50);
  Save(&dlg, prefix + QStringLiteral("_screen"));

  CPickImageDlg pick(&dlg);
  pick.m_strPath = g_szAppDir / "Dev" / QString::asprintf("%04X", unsigned(gVar.nCurPID)).toStdString() / "screen.gif";
  pick.m_strTitle = u"screen.gif";
  pick.m_nLimit = gVar.nMaxScreenFrame;
  pick.m_bSingle = 0;
  pick.InitDialog();
  pick.Preview()->Ops().AddScale(1.5f);
  pick.Preview()->Ops().AddTranslate(-120, -40);
  pick.Strip()->Pick(4);
  Pump(150);
  Save(&pick, prefix + QStringLiteral("_import"));
  pick.OnCancel();

  // The burn runs against its own keyboard, made current for the shot.
  auto* dev = new TourScreenDev(9);
  DEVCELL* saved;
  DEVCELL* cell = AddDevToList(dev);
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    saved = g_pCurDevCell;
    g_pCurDevCell = cell;
  }
  const int goWithNoDev = gVar.bGoWithNoDev;
  gVar.bGoWithNoDev = 1;  // the shot's keyboard has no interface of its own
  {
    CBurnScreenDlg burn(&dlg);
    burn.m_frames = page->View()->Frames();
    burn.m_nGIFDelay = page->View()->Delay();
    burn.Start(CDevRef(dev));
    for (int i = 0; i < 500 && !dev->stuck; ++i) Pump(10);
    Pump(120);
    Save(&burn, prefix + QStringLiteral("_burn"));
    burn.OnCancel();
    Pump(20);
    Save(&burn, prefix + QStringLiteral("_burn_cancel"));
  }
  gVar.bGoWithNoDev = goWithNoDev;
  {
    std::lock_guard<std::recursive_mutex> lk(g_DevListLock);
    g_pCurDevCell = saved;
    for (LISTNODE* n = g_lstDev.m_pHead; n; n = n->pNext)
      if (n->pData == cell) {
        g_lstDev.RemoveNode(n);
        break;
      }
  }
}

int WriteIco(const char* in, const char* out) {
  QImage img(QString::fromLocal8Bit(in));
  if (img.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", in);
    return 1;
  }
  // One 64-pixel image: the window and tray icon sizes are scaled from it.
  img = img.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
  QImageWriter w(QString::fromLocal8Bit(out), "ico");
  if (!w.write(img)) {
    std::fprintf(stderr, "cannot write %s: %s\n", out, w.errorString().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  plat::InstallUiServices();
  if (argc == 4 && std::string(argv[1]) == "--ico") return WriteIco(argv[2], argv[3]);

  g_outDir = QDir::current().filePath(QStringLiteral("tour"));
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--out") g_outDir = QString::fromLocal8Bit(argv[i + 1]);
  QDir().mkpath(g_outDir);

  QTemporaryDir tmp;
  const fs::path base = tmp.path().toStdString();
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((base / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((base / "config").string()));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((base / "run").string()));
  g_szAppDir = qEnvironmentVariableIsSet("KBCONFIG_HOME") ? fs::path(qgetenv("KBCONFIG_HOME").toStdString())
                                                          : fs::path(KBC_PROGRAM_DIR);
  InitTextTable();
  ReadCfgIni();
  MakeDataDir();
  LoadStartLanguage();
  CreateUiFonts();
  RegisterProgramPages();
  LoadMenuEx();
  plat::SetMessageBoxHandler([](const plat::MessageBoxCall& c) {
    g_boxes << QStringLiteral("system: ") + QString::fromStdU16String(c.text);
    return int(plat::IDCANCEL);
  });
  SetMsgDlgHandler([](CMsgDlg& box) {
    g_boxes << QStringLiteral("box: ") + QString::fromStdU16String(box.m_strText);
    if (!g_boxShot.isEmpty()) {  // a box a step of the tour wants to see
      box.resize(kMsgDlgWidth, kMsgDlgHeight);
      Save(&box, g_boxShot);
      g_boxShot.clear();
    }
    return int(plat::IDCANCEL);
  });

  int failed = 0;
  auto shot = [&](QWidget* w, const QString& name) { failed += Save(w, name) ? 0 : 1; };

  {  // no keyboard: the start page, the settings page reached from it, a message box and the tray menu
    Session s("");
    shot(&s.Dlg(), QStringLiteral("start_none"));
    if (CSettingDlg* ws = s.Dlg().m_pSettingDlg) {
      s.Dlg().ShowPage(1);
      ws->ShowNoDevice();
      Pump(50);
      shot(&s.Dlg(), QStringLiteral("settings_no_keyboard"));
      s.Dlg().ShowPage(0);
    }
    for (int mode : {MSGDLG_MESSAGE, MSGDLG_YESNO}) {
      CMsgDlg box(&s.Dlg());
      box.m_nMode = mode;
      box.m_strTitle = mode == MSGDLG_YESNO ? CopyLangText(tc_msg5) : std::u16string();
      box.m_strText = CopyLangText(mode == MSGDLG_YESNO ? tc_msg6 : tc_adv_str[33]) +
                      u" A second sentence shows how a long message wraps inside the box's padding.";
      box.InitLayout();
      shot(&box, mode == MSGDLG_YESNO ? QStringLiteral("box_question") : QStringLiteral("box_message"));
    }
    s.Dlg().OnTrayNotify(kTrayRButtonUp);
    Pump(50);
    if (QMenu* m = s.Dlg().TrayMenu()) {
      m->ensurePolished();
      m->adjustSize();
      shot(m, QStringLiteral("tray_menu"));
      m->hide();
    }
  }
  {  // one keyboard: the workspace opens for it; then the start page with it
    Session s("5002");
    ShotTabs(s.Dlg(), QStringLiteral("workspace_5002"));
    if (CSettingDlg* ws = s.Dlg().m_pSettingDlg) {  // hover (key tab) beside the selected tab (lighting)
      ws->ShowTab(kPageLight);
      ws->m_btnKey.m_bHover = 1;
      ws->m_btnKey.update();
      Pump(50);
      shot(&s.Dlg(), QStringLiteral("workspace_5002_hover"));
      ws->m_btnKey.m_bHover = 0;
      // The tooltip of a tab button.
      QToolTip::showText(ws->m_btnKey.mapToGlobal(QPoint(40, 10)), ws->m_btnKey.toolTip(), &ws->m_btnKey);
      Pump(100);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) shot(w, QStringLiteral("tooltip"));
      QToolTip::hideText();
    }
    ShotMacroPage(s.Dlg(), QStringLiteral("workspace_5002"));
    ShotPicker(s.Dlg(), QStringLiteral("workspace_5002"));
    ShotKeyLayers(s.Dlg(), QStringLiteral("workspace_5002"));
    s.Dlg().ShowPage(0);
    Pump(50);
    shot(&s.Dlg(), QStringLiteral("start_one"));
    {  // a 1366 x 768 laptop screen with a panel: the window shown scaled inside its host
      s.Dlg().ShowPage(1);
      s.Dlg().hide();
      CScaleHost host(&s.Dlg(), HostWindowScale(1366, 736));
      host.show();
      Pump(100);
      shot(&host, QStringLiteral("small_screen_workspace"));
      host.Release();
    }
  }
  {  // several keyboards, each opened from the start page
    Session s("all,other");
    shot(&s.Dlg(), QStringLiteral("start_several"));
    CWelcomDlg* start = s.Dlg().m_pWelcomDlg;
    if (start && start->m_nShown > 1) {  // the second keyboard hovered, the first one chosen
      start->m_btnDev[1].m_bHover = 1;
      start->m_btnDev[1].update();
      Pump(50);
      shot(&s.Dlg(), QStringLiteral("start_hover"));
      start->m_btnDev[1].m_bHover = 0;
    }
    ShotEveryKeyboard(s.Dlg(), QStringLiteral("workspace"), false);
    // The current keyboard is unplugged: the start page comes back with the others.
    if (sim::SimulatedKeyboards* k = sim::ActiveSimulation()) {
      k->Unplug("5002");
      Pump(300);
      shot(&s.Dlg(), QStringLiteral("start_after_unplug"));
      // Keyboards behind receivers were dropped with it; the rescan finds them again.
      Pump(2600);
      shot(&s.Dlg(), QStringLiteral("start_after_rescan"));
    }
  }

  {  // the lighting pages in German
    Session s("all");
    SwitchLanguage(1, [&] { s.Dlg().OnLanguageChanged(); });
    ShotEveryKeyboard(s.Dlg(), QStringLiteral("de_workspace"), true);
    SwitchLanguage(0, [&] { s.Dlg().OnLanguageChanged(); });
  }

  QFile f(QDir(g_outDir).filePath(QStringLiteral("boxes.txt")));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QTextStream out(&f);
    for (const QString& b : g_boxes) out << b << '\n';
  }
  RemoveUiFonts();
  return failed ? 1 : 0;
}

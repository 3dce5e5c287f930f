#include "foundation/devnode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "foundation/config.h"
#include "foundation/kbdesc.h"
#include "foundation/log.h"
#include "platform/ini.h"
#include "platform/msgbox.h"

DEVNODE g_DevNode[kMaxDevNode];

namespace {

constexpr const char16_t* kOpt = u"OPT";

void InfoBox(const char* fmt, int pid) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, unsigned(pid) & 0xFFFF);
  // the text holds UTF-8 (Chinese) characters: convert through the path type
  std::u16string text = std::filesystem::path(std::string(buf)).u16string();
  plat::SystemMessageBox(text, u"Info", plat::MB_OK | plat::MB_ICONINFO);
}

int ReadPsd(const plat::IniFile& ini, uint8_t* psd) {
  return ParseByteList(ini.GetString(kOpt, u"Psd", u"", 1040), 16, psd, 6);
}

}  // namespace

int ReadNodePsd(uint8_t* psd, int pid) {
  if (!psd) return 0;
  return ReadPsd(plat::IniFile(KbIniPath(pid)), psd);
}

void InitDevIniNode(void*) {
  std::memset(g_DevNode, 0, sizeof g_DevNode);
  for (int k = 0; k < kMaxDevNode && gVar.wPID[k]; ++k) {
    const int pid = gVar.wPID[k];
    const std::filesystem::path file = KbIniPath(pid);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) InfoBox("PID %04X 没有对应的目录", pid);
    const plat::IniFile ini(file);
    DEVNODE& n = g_DevNode[k];
    n.VID = uint16_t(ini.GetInt(kOpt, u"VID", 0));
    n.ShowScreen = uint8_t(ini.GetInt(kOpt, u"ShowScreen", 0));
    n.Fw = uint8_t(ini.GetInt(kOpt, u"Fw", 0));
    n.Wired = uint8_t(ini.GetInt(kOpt, u"Wired", 0));
    n.DevTy = uint8_t(ini.GetInt(kOpt, u"DevTy", 0));
    n.VID_Wireless = uint16_t(ini.GetInt(kOpt, u"VID_Wireless", 0));
    n.PID_Wireless = uint16_t(ini.GetInt(kOpt, u"PID_Wireless", 0));
    if (n.VID)
      LOG("InitDevIniNode: Fix VID=%04x for PID=%04x", unsigned(n.VID), unsigned(pid));
    else
      n.VID = gVar.wVID;
    n.PID = uint16_t(pid);
    if (n.DevTy == 0 && n.Fw != 0 && ReadPsd(ini, n.Psd) == 0) InfoBox("PID %04X 未指定密码", pid);
  }
}

uint16_t GetVidByPid(int pid) {
  const DEVNODE* n = FindDevNode(pid);
  return n ? n->VID : 0;
}

const DEVNODE* FindDevNode(int pid) {
  for (int k = 0; k < kMaxDevNode && g_DevNode[k].PID; ++k)
    if (g_DevNode[k].PID == pid) return &g_DevNode[k];
  return nullptr;
}

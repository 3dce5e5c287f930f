#pragma once
// Simulated keyboards with the shipped descriptions and scripts for the music thread: a private data
// folder, recorded message boxes, music settings with the music effect on.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/hiddev.h"
#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/kbdesc.h"
#include "lighting/audiodct.h"
#include "lighting/kbkeys.h"
#include "lighting/music.h"
#include "platform/msgbox.h"
#include "tests/device/discovery/sim_fixture.h"

namespace musictest {

class MusicSimTest : public disc::SimTest {
 protected:
  void SetUp() override {
    disc::SimTest::SetUp();
    ASSERT_TRUE(tmp.isValid());
    g_szAppDir = std::filesystem::path(KBC_SOURCE_DIR) / "data";
    g_szDataDir = std::filesystem::path(tmp.path().toStdString());
    ReadCfgIni();
    InitDevIniNode();
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      boxes.push_back(c.text);
      return plat::IDOK;
    });
    std::memset(&g_AudioDct, 0, sizeof g_AudioDct);
    ResetMusicSettings();
    g_AudioDct.bMusicOff = 0;
    g_AudioDct.nMusicLevel = 4;
    g_AudioDct.clrMusic = 0xFFFFFF;
    g_AudioDct.bOption = 0;
  }
  void TearDown() override {
    if (music) music->Stop();
    music.reset();
    ClearLists();
    plat::SetMessageBoxHandler(nullptr);
    disc::SimTest::TearDown();
  }
  // Plugs the keyboard and makes it current with its description and its key table.
  CHidDev* OpenKeyboard(const std::string& token) {
    if (!sims.Plug(token) || Scan() != 1) return nullptr;
    g_pCurDevCell = GetDevByIndex(0);
    CHidDev* dev = g_pCurDevCell->pHidDev;
    const DEVNODE* node = FindDevNode(dev->m_nPID);
    if (!node) return nullptr;
    DEVNODE n = *node;
    InitKBSeting(dev->m_nPID, &n);
    view.BuildFromConfig();
    return dev;
  }

  QTemporaryDir tmp;
  CKbKeyMap view;
  std::unique_ptr<CMusicThread> music;
  std::vector<std::u16string> boxes;
};

}  // namespace musictest

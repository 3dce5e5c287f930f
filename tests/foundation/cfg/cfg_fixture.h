/*
 * Gives each test a fresh temporary folder that stands in for the program folder, and a message
 * box handler that records the text and flags and answers OK. Tests write cfg.ini and KB.ini there
 * first, then run the readers and compare the recorded boxes. TearDown removes the handler before
 * it deletes the folder, because the handler captures the fixture, which dies with the test.
 */
#pragma once
// Shared set-up: a temporary program folder, recorded system boxes.
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "platform/msgbox.h"

namespace cfgtest {

namespace fs = std::filesystem;

inline std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

class CfgTest : public ::testing::Test {
 protected:
  fs::path dir;
  std::vector<std::string> boxes;  // "caption: text"
  std::vector<unsigned> flags;

  void SetUp() override {
    char tmpl[] = "/tmp/kbc_cfg_XXXXXX";
    dir = mkdtemp(tmpl);
    g_szAppDir = dir;
    plat::SetMessageBoxHandler([this](const plat::MessageBoxCall& c) {
      boxes.push_back(Utf8(c.caption) + ": " + Utf8(c.text));
      flags.push_back(c.flags);
      return plat::IDOK;
    });
  }
  void TearDown() override {
    plat::SetMessageBoxHandler(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void WriteCfg(const std::string& body) { WriteText(dir / "cfg.ini", "[OPT]\n" + body); }
  void WriteKb(int pid, const std::string& text) {
    // Four upper-case hex digits and the terminator fit; 0x5001 gives Dev/5001/KB.ini.
    char sub[8];
    std::snprintf(sub, sizeof sub, "%04X", pid);
    WriteText(dir / "Dev" / sub / "KB.ini", text);
  }
};

}  // namespace cfgtest

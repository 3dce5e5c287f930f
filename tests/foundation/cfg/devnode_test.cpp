// Description nodes built from each configured model's KB.ini.
#include <cstring>

#include "foundation/devnode.h"
#include "tests/foundation/cfg/cfg_fixture.h"

namespace cfgtest {
namespace {

class NodeTest : public CfgTest {
 protected:
  // Sets up gVar directly, without a cfg.ini. The fresh GVAR leaves zeros behind the last id,
  // which end the list for InitDevIniNode.
  void Configure(std::initializer_list<uint16_t> pids) {
    gVar = GVAR{};
    gVar.wVID = 0x1209;
    int k = 0;
    for (uint16_t p : pids) gVar.wPID[k++] = p;
  }
};

TEST_F(NodeTest, Table) {
  // 0x5002 gets no KB.ini below, to see what a model without a folder leads to.
  Configure({0x5001, 0x5002, 0x5003, 0x5004, 0x5005, 0x5006});
  WriteKb(0x5001, "[OPT]\nFw=0\nWired=1\n");                                         // older protocol: no identity needed
  // The ids in these files are decimal, 4660 being 0x1234, while the Psd pieces are hex with an
  // optional prefix.
  WriteKb(0x5003, "[OPT]\nFw=2\nShowScreen=1\nVID=4660\nPsd=5A,1,0x2\n");             // three identity bytes
  WriteKb(0x5004, "[OPT]\nFw=3\n");                                                   // identity missing
  // 4617 is 0x1209 and 20640 is 0x50A0. Seven bytes are given for Psd, and only the first six are
  // kept.
  WriteKb(0x5005, "[OPT]\nFw=1\nVID_Wireless=4617\nPID_Wireless=20640\nPsd=5A,11,22,33,44,55,66\n");
  WriteKb(0x5006, "[OPT]\nFw=1\nDevTy=2\n");                                          // such a model has no identity
  InitDevIniNode();
  EXPECT_EQ(boxes, (std::vector<std::string>{"Info: PID 5002 \u6CA1\u6709\u5BF9\u5E94\u7684\u76EE\u5F55",
                                             "Info: PID 5004 \u672A\u6307\u5B9A\u5BC6\u7801"}));
  for (unsigned f : flags) EXPECT_EQ(f, unsigned(plat::MB_OK | plat::MB_ICONINFO));

  struct Want {
    uint16_t vid, pid;
    uint8_t psd[6];
    uint8_t fw, wired, screen, devTy;
    uint16_t vidW, pidW;
  };
  // The models reported in boxes still get their node: 0x5002 and 0x5004 keep the configured VID
  // and their PID, with the identity left at zero.
  const Want want[] = {
      {0x1209, 0x5001, {}, 0, 1, 0, 0, 0, 0},
      {0x1209, 0x5002, {}, 0, 0, 0, 0, 0, 0},
      {0x1234, 0x5003, {0x5A, 1, 2}, 2, 0, 1, 0, 0, 0},
      {0x1209, 0x5004, {}, 3, 0, 0, 0, 0, 0},
      {0x1209, 0x5005, {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55}, 1, 0, 0, 0, 0x1209, 0x50A0},
      {0x1209, 0x5006, {}, 1, 0, 0, 2, 0, 0},
  };
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const DEVNODE& n = g_DevNode[k];
    const Want& w = want[k];
    EXPECT_EQ(n.VID, w.vid);
    EXPECT_EQ(n.PID, w.pid);
    // Compares all six bytes, so the unused ones behind a short identity must be zero.
    EXPECT_EQ(0, std::memcmp(n.Psd, w.psd, 6));
    EXPECT_EQ(n.Fw, w.fw);
    EXPECT_EQ(n.Wired, w.wired);
    EXPECT_EQ(n.ShowScreen, w.screen);
    EXPECT_EQ(n.DevTy, w.devTy);
    EXPECT_EQ(n.VID_Wireless, w.vidW);
    EXPECT_EQ(n.PID_Wireless, w.pidW);
  }
  EXPECT_EQ(g_DevNode[6].PID, 0);

  // A VID in the model's KB.ini goes before the one in cfg.ini; 0x5005 names none and gets the
  // common one.
  EXPECT_EQ(GetVidByPid(0x5003), 0x1234);
  EXPECT_EQ(GetVidByPid(0x5005), 0x1209);
  EXPECT_EQ(GetVidByPid(0x5999), 0) << "not configured";
  EXPECT_EQ(GetVidByPid(0), 0) << "the end of the table is no node";
  ASSERT_NE(FindDevNode(0x5006), nullptr);
  EXPECT_EQ(FindDevNode(0x5006)->DevTy, 2);

  uint8_t psd[6] = {};
  // Returns the number of bytes copied, or 0 for a model without identity.
  EXPECT_EQ(ReadNodePsd(psd, 0x5005), 6);
  EXPECT_EQ(psd[5], 0x55);
  EXPECT_EQ(ReadNodePsd(psd, 0x5001), 0);
}

TEST_F(NodeTest, RebuildClearsTheTable) {
  Configure({0x5001, 0x5002});
  WriteKb(0x5001, "[OPT]\n");
  WriteKb(0x5002, "[OPT]\n");
  InitDevIniNode();
  // One model fewer than before: the node of 0x5002 must go, although its KB.ini is still on disk.
  Configure({0x5001});
  InitDevIniNode();
  EXPECT_EQ(g_DevNode[1].PID, 0);
  EXPECT_EQ(GetVidByPid(0x5002), 0);
}

}  // namespace
}  // namespace cfgtest

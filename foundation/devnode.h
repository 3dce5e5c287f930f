#pragma once
// Description nodes: one per configured product id, built at start-up from each model's KB.ini.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct DEVNODE {
  uint16_t VID;           // the description's VID when not 0, else gVar.wVID
  uint16_t PID;           // configured product id
  uint8_t Psd[6];         // pairing identity the receiver reports for this keyboard
  uint8_t Fw;             // protocol type 0..3
  uint8_t Wired;          // 1: cable only
  uint8_t ShowScreen;     // has the LCD screen
  uint8_t DevTy;          // not 0: no extra layers and options, no Psd
  uint16_t VID_Wireless;  // the model's own receiver
  uint16_t PID_Wireless;
};
#pragma pack(pop)
static_assert(sizeof(DEVNODE) == 18);
static_assert(offsetof(DEVNODE, Psd) == 4);
static_assert(offsetof(DEVNODE, Fw) == 10);
static_assert(offsetof(DEVNODE, DevTy) == 13);
static_assert(offsetof(DEVNODE, VID_Wireless) == 14);
static_assert(offsetof(DEVNODE, PID_Wireless) == 16);

inline constexpr int kMaxDevNode = 250;
extern DEVNODE g_DevNode[kMaxDevNode];  // node k belongs to gVar.wPID[k]; ends at the first PID 0

// Builds g_DevNode from gVar.wPID and g_szAppDir / "Dev" / "%04X" / "KB.ini". The owner is unused here
// (the information boxes are system boxes).
void InitDevIniNode(void* owner = nullptr);

// Reads OPT Psd (hex list, at most 6 bytes) of the product id's KB.ini into psd; returns the bytes read.
int ReadNodePsd(uint8_t* psd, int pid);

// VID of the first node with that PID, 0 when none.
uint16_t GetVidByPid(int pid);

// Node of that PID, nullptr when none.
const DEVNODE* FindDevNode(int pid);

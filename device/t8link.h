#pragma once
// The 520-byte family's command set over the route a keyboard was found on. Commands carry their
// feature-report codes (T8CMD_*); each link maps them onto its own framing: the keyboard's own
// 520-byte feature reports (device/devt8kb) or the receiver's 20-byte reports (device/dev3632).
// A link talks through its keyboard or its receiver and never outlives it: a keyboard hands out its
// link for one operation together with a hold on the receiver (CDevT8KB::Link).
#include <cstdint>

class CHidDev;

// Commands of the feature reports.
enum : uint8_t {
  T8CMD_SETMATRIX = 3,
  T8CMD_SETLED = 4,
  T8CMD_MACRO = 5,
  T8CMD_GROUPCOLOR = 6,
  T8CMD_REALDATA = 8,
  T8CMD_RGBTAB = 10,
  T8CMD_SCREENPARAM = 11,
  T8CMD_SCREENPAGE = 12,
  T8CMD_GIFPARAM = 13,
  T8CMD_RESET = 0x11,
  T8CMD_WEB = 0x12,
  T8CMD_GETPSD = 0x82,
  T8CMD_GETLED = 0x84,
  T8CMD_GETPOWER = 0x87,
  T8CMD_GETREALDATA = 0x88,
};

class CT8Link {
 public:
  virtual ~CT8Link() = default;
  // Sends nLen bytes of pData as command nCmd with value nValue. nPauseMs is the caller's pause
  // before each package of a real-time frame (T8CMD_REALDATA); other commands keep the link's own
  // pauses. 1 / 0.
  virtual int Write(uint8_t nCmd, int nValue, const uint8_t* pData, int nLen, int nPauseMs = 0) = 0;
  // Reads nLen bytes of command nCmd's answer into pOut. 1 / 0.
  virtual int Read(uint8_t nCmd, uint8_t* pOut, int nLen) = 0;
  // The interface the link talks through is open; it can be opened (IsConnected, 1/0).
  virtual bool IsOpen() = 0;
  virtual int IsConnected() = 0;
  // 1 online, 0 asleep, -1 failure.
  virtual int GetOnline() = 0;
  // The receiver the link talks through; none for the keyboard's own interface.
  virtual CHidDev* Receiver() const { return nullptr; }
};

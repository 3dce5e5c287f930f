#pragma once
// Keyboards of firmware type 0, the older family: write-only 65-byte feature reports
// {report id 10, package count, package index from 1, 62 data bytes}. Streams: the key matrix of layer 0
// and of the Fn layer, the lighting effect, the colours of the current key group, the macros in
// fixed-size device slots, and music frames. Nothing is read back; no service thread, no events.
// The streams are encoded by device/zyencode; this file writes them (the transport); the apply
// sequence is device/zyapply.cpp.
#include <cstdint>
#include <vector>

#include "device/hiddev.h"
#include "device/zyencode.h"

inline constexpr uint8_t kZYReportId = 10;
inline constexpr int kZYReportLen = 65;
inline constexpr int kZYPackageData = 62;

// Pauses of the transport and the apply, scaled for tests.
struct ZYKBTiming {
  int nPackageMs = 8;       // after each report
  int nSleepPercent = 100;  // scale of the apply's sleeps
};
// The timing in force; the setter returns the previous one.
const ZYKBTiming& CurrentZYKBTiming();
ZYKBTiming SetZYKBTiming(ZYKBTiming t);

// The 132-entry matrix of one layer: each record with a function at the matrix position of its key
// (byMatrix of the description's layer 0). A record without code is shown and left out.
void KEYINFO_2_Matrix(const KEYINFO* pLayer, class CDevZYKB* pDev, const CMacroSet& macros, uint32_t* pMatrix);

class CDevZYKB : public CHidDev {
 public:
  CDevZYKB();
  ~CDevZYKB() override;

  int FindHIDDevice(const DEVNODE* pNode) override;
  HidHandlePtr GetHandle() override { return m_hDev; }
  void CloseDevice() override;
  int GetMacroSize(const MACRO*) override { return 0; }
  int IsConnected() override;
  int IsMatch(int nVid, int nPid) override;
  int ApplySetting(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData) override;
  int ApplySettingWith(PROFILE* pProfile, plat::HWND hProgressWnd, unsigned nProgressMsg, int nFlag, int nData,
                       CMacroSet& macros) override;
  // The music frame; nIndex is the colour flag (1: colour frame).
  int SetRealData(const uint8_t* pData, int nLen, int nIndex, int nDelayMs) override;
  uint32_t keyinfo_to_hardware_code(const PROFILE* pProfile, const KEYINFO* pKey) override;
  // Slot form of a macro: gVar.nMacroBufferSize bytes, 3 per event. Returns the slot size.
  int StMacro_To_HdMacro(const MACRO* pMacro, uint8_t* pOut) override;

  // Writes the stream as 65-byte reports. 1 / 0; an empty stream succeeds at once.
  int WriteDevice(const uint8_t* pData, int nLen);
  // The macro stream of the 1920-byte slot area.
  int SendMacro(const uint8_t* pSlots);
  int SendMusicData(const uint8_t* pFrame, int nLen, int bRGB, int nUnused);

  // Streams as the apply builds them (zyenc::).
  static std::vector<uint8_t> MatrixStream(const uint32_t* pMatrix, bool bFnLayer) {
    return zyenc::MatrixStream(pMatrix, bFnLayer);
  }
  static std::vector<uint8_t> LightStream(const PROFILE* pProfile) { return zyenc::LightStream(pProfile); }
  static std::vector<uint8_t> GroupStream(const PROFILE* pProfile) { return zyenc::GroupStream(pProfile); }
};

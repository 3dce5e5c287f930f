#pragma once
// Music lighting: the music thread polls the band levels, turns them into key colours by one of ten music
// modes (scripts of the keyboard's ET folder, the keyboard view's geometry) and sends real-time frames to
// the current keyboard. After 30 minutes of silence it asks the lighting page to leave music mode.
//
// Threads: Start/Stop/RestartSilenceClock on the UI thread; everything else on the music thread (tests call
// Setup and Poll directly, without a thread). The thread holds the device by CDevRef for one poll at a
// time, reads g_AudioDct through AudioLoad and the view's key table without a lock. Stop joins the thread.
// A warning box the thread raises is posted to the UI thread and never waited for.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "foundation/keyinfo.h"
#include "platform/msg.h"

class CBandLevels;
class CHidDev;
class CKbKeyMap;

inline constexpr int kMusicScriptTag = 6360;
inline constexpr int kMusicGroups = 28;
inline constexpr int kMusicGroupKeys = 30;
inline constexpr int kMusicBars = 30;
inline constexpr int kMusicBarGroups = 8;
inline constexpr int kMusicBarKeys = 8;
inline constexpr int kMusicRows = 6;
inline constexpr int kMusicFrameLen = 1024;
inline constexpr int kMusicSlots = 126;   // key slots of the sent colour frame
inline constexpr int kMusicStartMs = 3000;
inline constexpr int kMusicClosedMs = 300;  // pause while the music is off or the keyboard closed
inline constexpr int kMusicTypeZeroMs = 5;  // poll pace of firmware type 0 (every mode)
inline constexpr int kMusicSilentPolls = 100;
inline constexpr int kMusicSilentResend = 8;
inline constexpr uint32_t kMusicIdleMs = 1800000;

struct MUSICGROUP {
  uint32_t dwVk[kMusicGroupKeys];
  int32_t nFadePos;
  int32_t nPhase;
};

struct MUSICSCRIPT {
  int32_t nSize;
  int32_t nType;
  int32_t nPeriod;
  uint32_t dwStop[7];
  int32_t nStops;
  int32_t nHold;
  int32_t nFade;
  int32_t nBlend;
  MUSICGROUP Group[kMusicGroups];
  int32_t nGroups;
};

struct MUSICBAR {
  int nGroups;
  uint8_t vk[kMusicBarGroups][kMusicBarKeys];
};

// Groups of n to light for a level 0..100 (single precision); n <= 0 gives 0.
int LevelToGroups(int level, int n, int* remainder);
// Each channel x factor / divisor; a divisor <= 0 gives 0.
COLORREF ScaleColorBy(int divisor, COLORREF clr, int factor);
// Display name of the first key with that RGB index, else empty.
std::u16string KeyNameOfRgbIndex(int rgbIndex);
// Reads "audiobar.txt"/"happy.txt": bars (cleared first), their number.
int init_audiobar(const std::filesystem::path& path, MUSICBAR* bars);
// Up to 6 lines of a key-group script as rows of low bytes; 1 when the script had a line.
int LoadPaomaUnits(const std::filesystem::path& path, uint8_t (*rows)[kMusicGroupKeys], int* counts);
// The flowing palettes; 1 on success, 0 when the script gives no group.
int init_flower(const std::filesystem::path& path, MUSICSCRIPT* s);
int init_stream(const std::filesystem::path& path, MUSICSCRIPT* s);

class CMusicThread {
 public:
  using TickFn = std::function<uint32_t()>;
  CMusicThread(std::shared_ptr<CBandLevels> levels, const CKbKeyMap* view, plat::HWND page);
  ~CMusicThread();
  CMusicThread(const CMusicThread&) = delete;
  CMusicThread& operator=(const CMusicThread&) = delete;

  void Start();
  // Sets the stop flag, wakes a pause and joins the thread.
  void Stop();
  bool Running() const { return m_thread.joinable(); }
  void RestartSilenceClock();

  // Test seams: the tick count (ms) and the pauses (default: interruptible steady pauses).
  void SetTickFn(TickFn fn) { m_tick = std::move(fn); }
  void SetPauseFn(std::function<void(int)> fn) { m_pause = std::move(fn); }
  // In place of posting WM_MUSIC_IDLE to the page.
  void SetIdleFn(std::function<void()> fn) { m_idle = std::move(fn); }

  // Start steps 2 and 4: geometry from the view (the warning box without Esc), first poll reloads.
  void Setup();
  // One poll after its pause, with the levels read: draws and sends to dev (null: nothing is sent).
  // True when a packet went out.
  bool Poll(const int* levels, int nBands, CHidDev* dev);
  // The pause the poll pace asks before a poll for a device of that firmware type.
  int PollPause(int fw) const;

  // State read by tests.
  uint8_t m_byFrame[kMusicFrameLen] = {};
  COLORREF m_clrKeys[kKeyCount] = {};
  COLORREF m_clrMusicKey[kKeyCount] = {};
  int m_nMusicPeak = 0;
  int m_nKeyH = 0;
  MUSICSCRIPT m_script{};
  MUSICBAR m_bars[kMusicBars] = {};
  int m_nBars = 0;
  uint8_t m_rows[kMusicRows][kMusicGroupKeys] = {};
  int m_rowCount[kMusicRows] = {};
  int m_nRows = 0;
  int m_nSilent = 0;

 private:
  struct RowState {
    int start, len, pos, kind;  // kind 0: idle
  };
  void Main();
  bool Pause(int ms);
  uint32_t Tick() const;
  void LoadScripts(int mode);
  void ResetCounters();
  void StepMusicPalette();
  COLORREF KeyColour(int slot) const;
  void LightSlot(int slot, COLORREF clr);
  void LightVk(int vk, COLORREF extraDiv = 0, int extraFactor = 0);
  void LightCodes(const uint8_t* vk, int n, int div, int factor);
  bool Draw(const int* lv, int nBands);
  void DrawBars(const int* levels, int nBars, const MUSICBAR* bars);
  bool DrawRipples(const int* lv, int nBands);
  bool DrawRuns(const int* lv, int nBands);
  bool DrawCentre(const int* lv, int nBands);
  void DrawWave(const int* lv, int nBands);
  bool Send(CHidDev* dev);
  int Random();

  std::shared_ptr<CBandLevels> m_pLevels;
  const CKbKeyMap* m_pView;
  plat::HWND m_hPage;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
  std::mutex m_StopLock;
  std::condition_variable m_StopCv;
  TickFn m_tick;
  std::function<void(int)> m_pause;
  std::function<void()> m_idle;
  std::atomic<bool> m_bClock{false};
  std::atomic<uint32_t> m_nClockStart{0};

  // Settings remembered from the previous poll.
  int m_nMode = -1, m_bOption = -1;
  int64_t m_clrMusic = -1;
  int m_nLevel = 4;
  COLORREF m_clrColour = 0;
  // Counters.
  int m_N = 0, m_O = 0, m_P = 0;
  bool m_bRising = false;
  int m_nPrev = 0;
  int m_nSilentSend = 0;
  int m_nHeld = 0;
  int m_hist[kMusicBars] = {};
  RowState m_run[kMusicRows] = {};
  bool m_wave[kMusicRows] = {};
  int m_wavePos[kMusicRows] = {};
  // Ripple.
  bool m_bRipple = false;
  int m_rcx = 0, m_rcy = 0, m_rr = 0, m_rmax = 0, m_rgrow = 1;
  COLORREF m_rclr = 0;
  // Geometry.
  float m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  int m_ampBase = 0, m_x0 = 0, m_cy = 0, m_phase = 360;
  float m_xStep = 0;
  std::minstd_rand m_rng;
  bool m_bSent = false;  // a packet of a previous poll exists
};

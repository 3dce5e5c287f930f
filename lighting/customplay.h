#pragma once
// The live custom effect without windows: the player tick (steps the effect units, combines the keys'
// brightness, queues 132-byte brightness frames by RGB index into g_RealRing), the writer thread (turns a
// frame into the device's real-time form and sends it with CHidDev::SetRealData), the three frame forms,
// and the checks of a ".dse" effect record.
//
// Threads: Tick runs on the UI thread (timer player) or on the player thread, never both. g_lstEffectUnit,
// g_pCurEffect's keys and colours and the display colours are shared under CustomLock(): the UI thread
// takes it around every edit of those while a player runs. The writer holds the device by CDevRef for
// one frame at a time. Stop() ends and joins both threads before anything they use goes away.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/effect.h"
#include "foundation/globals.h"
#include "foundation/ringbuffer.h"
#include "platform/msg.h"
#include "platform/sync.h"

class CHidDev;
class CKbKeyMap;

inline constexpr int kRealFrameLen = kKeyCount;            // bytes of a ring frame
inline constexpr int kRealRingLen = 66000;                 // 500 frames
inline constexpr int kRealSemMax = 1000;
inline constexpr int kRealSlots = 126;                     // key slots of the colour and level frames
inline constexpr int kColourFrameLen = 3 * kRealSlots;     // 378
inline constexpr int kLevelFrameLen = kRealSlots;          // 126
inline constexpr int kGroupListMax = 200;
inline constexpr int kGroupListEntries = 64;
inline constexpr int kWriterStartMs = 4000, kPlayerStartMs = 5000;
inline constexpr int kStartSliceMs = 100;  // start-up pauses are taken in slices so that a stop is quick
inline constexpr int kWakeResendMs = 1500;
inline constexpr int kFrameDumpLen = 256;  // bytes of a colour frame in the Debug=3 dump
inline constexpr unsigned kTimerCustom = 1616;
inline constexpr int kTimerCustomMs = 10;
// Posted to the page by the player thread when the display colours changed.
inline constexpr unsigned WM_CUSTOM_COLOURS = 0x0400 + 1617;


extern std::atomic<int> g_bCustomRun;

// The channel positions of a colour (music order, else the keyboard's order).
void RealChannelOrder(int order[3]);
// Colour frame: for key i below keys with RGB index r < 126, the colour scaled by level[r] at 3r + order[c];
// keys past the frame's slots are skipped. keyColour[i] receives every key's scaled colour.
void BuildColourFrame(const uint8_t* level, const COLORREF* clrKey, const uint8_t* rgbIndex, int keys,
                      const int order[3], uint8_t* out, COLORREF* keyColour);
// Colour-group list of the keys' colours; its length (3 zero bytes for an empty list).
int BuildColourGroupList(const COLORREF* keyColour, const uint8_t* rgbIndex, int keys, const int order[3],
                         uint8_t* out);

// The checks of a record read from outside: exact size, magic, key units 0 to 9 (9: no unit), levels 1 to 5,
// name terminated. An empty string when good, else what is wrong.
std::string CheckEffectRecord(const void* data, size_t len);
// Reads a ".dse" file: true and the record in out when the file is good; else false, out untouched,
// *why says what was wrong.
bool ReadDseFile(const std::filesystem::path& path, CUSTOMEFFECT* out, std::string* why);
// Writes the record's 1256 bytes (temporary file, renamed); false when it could not be written.
bool WriteDseFile(const std::filesystem::path& path, const CUSTOMEFFECT& e);

// The live player and writer of the custom effect page (one at a time).
class CCustomPlayer {
 public:
  CCustomPlayer();
  CCustomPlayer(const CCustomPlayer&) = delete;
  CCustomPlayer& operator=(const CCustomPlayer&) = delete;
  ~CCustomPlayer();

  // Starts the writer and, with realTy != 0, the player thread. view gives codes to the units; page gets
  // WM_CUSTOM_COLOURS from the player thread (0: none).
  void Start(const CKbKeyMap* view, int realTy, plat::HWND page);
  // Ends both threads and waits for them; afterwards nothing of the player runs.
  void Stop();
  bool Running() const { return m_bStarted; }

  // One tick of the timer player (UI thread): the per-tick gate and the tick.
  void OnTimer();
  // One player tick: steps the units, combines the levels, queues a frame when due. elapsedRefresh and
  // elapsedPace are the limits in the units of m_nElapsed.
  void Tick(int refreshLimit, int paceLimit);
  // Drops every queued frame (ring and semaphore count together).
  void ClearQueue();
  // Frames queued and the semaphore's count (equal outside a writer's single read).
  int QueuedFrames() const;
  int SemCount() const;

  // The display colours of the last tick by key index, copied under the lock.
  void CopyDisplayColours(COLORREF* out);
  std::mutex& Lock() { return m_Lock; }

  // One writer pass for one frame: takes a frame (or reuses the last) and sends it to dev. Used by the
  // writer thread; tests drive it directly.
  void WriteOne(CHidDev* dev);

  // Appends one frame for the writer; when the ring is full the oldest whole frame and its count go first.
  void QueueFrame(const uint8_t* frame);

  int m_nElapsed = 0;
  int m_bAnimating = 0;

 private:
  void WriterMain();
  void PlayerMain();
  bool PauseUnlessStopped(int ms);

  const CKbKeyMap* m_pView = nullptr;
  plat::HWND m_hPage = 0;
  std::mutex m_Lock;        // units, the effect's keys and colours, display colours
  std::mutex m_QueueLock;   // ring and semaphore together
  std::unique_ptr<plat::Semaphore> m_pSem;
  std::atomic<bool> m_bStop{false};
  bool m_bStarted = false;
  std::thread m_writer, m_player;
  plat::Event m_hWriterReady{true, false};

  uint8_t m_byUnitFrame[8][kKeyCount] = {};
  uint8_t m_byKeyLevel[kKeyCount] = {};
  COLORREF m_clrDisplay[kKeyCount] = {};
  const CUSTOMEFFECT* m_pLastEffect = nullptr;
  // Writer state.
  uint8_t m_byLastFrame[kKeyCount] = {};
  COLORREF m_clrLastKey[kKeyCount] = {};
  int m_bLastSleep = 0;
};

#pragma once
// The burn of the screen animation into a keyboard, without its dialog: announce the frames, send each as
// RGB565 through the keyboard's screen operations, close the announcement. It runs on the burn thread and
// reaches its dialog only through the callbacks; every pause goes through the sleep callback.
#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include "device/hiddev.h"

namespace screen {

struct BurnJob {
  std::vector<QImage> frames;  // in order, at most 512 used
  int delayMs = 0;
  int drawTimeMs = 25;         // the description's draw time per frame
  bool goWithNoDevice = false; // go on with a keyboard that has no open interface
  plat::HWND cancelWnd = 0;    // the dialog, the keyboard's cancel window while the burn runs
  std::function<void(int ms)> sleep;                                // the pauses; default: sleeps
  std::function<bool()> cancelRequested;                            // the dialog's cancel flag
  std::function<void(int frame, int count, int total, int done)> progress;  // frame i of count, bytes
  std::function<void(const std::u16string& text)> showMessage;      // shown by the dialog's thread
};

enum class BurnResult {
  NoDevice,      // no keyboard could be used; nothing sent
  NoFrames,
  NotAnnounced,  // the keyboard refused or never acknowledged the announcement
  Cancelled,     // ended with the cancel mode (user, failed write or a frame that could not be sent)
  Done,
};

struct BurnOutcome {
  BurnResult result = BurnResult::NoDevice;
  int framesSent = 0;
  int framesPlanned = 0;
};

// Runs the burn on dev (held for the whole burn by the caller's CDevRef). Sets and clears the keyboard's
// busy flag.
BurnOutcome RunBurn(CHidDev* dev, const BurnJob& job);

// Filled part of the progress bar: bar width split evenly over the frames, the current one by its bytes.
int BurnProgressWidth(int barWidth, int frameCount, int frame, int total, int done);

}  // namespace screen

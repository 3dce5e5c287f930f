#pragma once
// Device arrival and removal notices, delivered on the thread that owns the monitor (the UI thread):
// udev's usb_device and hid add/remove events, and the simulated bus's notices.
#include <QObject>
#include <functional>
#include <string_view>

#include "platform/hid.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace plat {

class SimHidBus;

// The notice for one udev event, from its action, subsystem, devtype, PRODUCT (usb_device), HID_ID (hid)
// and syspath. False for events not reported: other actions or subsystems, or ids that do not parse.
bool NoticeFromUdevEvent(std::string_view action, std::string_view subsystem, std::string_view devtype,
                         std::string_view product, std::string_view hidId, std::string_view syspath,
                         HidNotice* out);

class HotplugMonitor : public QObject {
 public:
  using Callback = std::function<void(const HidNotice&)>;
  explicit HotplugMonitor(Callback callback, QObject* parent = nullptr);
  ~HotplugMonitor() override;
  HotplugMonitor(const HotplugMonitor&) = delete;
  HotplugMonitor& operator=(const HotplugMonitor&) = delete;

  // Listens to udev; false when no monitor could be set up (the program then runs without notices).
  bool StartUdev();
  // Forwards the notices of a simulated bus (nullptr detaches). The bus must outlive the attachment.
  void AttachSimBus(SimHidBus* bus);
  // Ends both sources; no notice is delivered afterwards.
  void Stop();

 private:
  void OnUdevReadable();
  void Deliver(const HidNotice& n);

  Callback m_callback;
  udev* m_pUdev = nullptr;
  udev_monitor* m_pMonitor = nullptr;
  QSocketNotifier* m_pNotifier = nullptr;
  SimHidBus* m_pBus = nullptr;
  int m_nListener = 0;
  int m_nGeneration = 0;
};

}  // namespace plat

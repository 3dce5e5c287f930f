#include "platform/hotplug.h"

#include <libudev.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <string>

#include "platform/hid_hidraw.h"
#include "platform/hid_simbus.h"

namespace plat {

bool NoticeFromUdevEvent(std::string_view action, std::string_view subsystem, std::string_view devtype,
                         std::string_view product, std::string_view hidId, std::string_view syspath,
                         HidNotice* out) {
  HidNotice n;
  if (action == "add") n.action = HidNotice::kAdd;
  else if (action == "remove") n.action = HidNotice::kRemove;
  else return false;
  if (subsystem == "usb" && devtype == "usb_device") {
    uint16_t bcd = 0;
    if (!ParseUsbProductProperty(product, &n.vid, &n.pid, &bcd)) return false;
    n.kind = HidNotice::kUsbDevice;
    n.bus = kHidBusUsb;
  } else if (subsystem == "hid") {
    if (!ParseHidIdProperty(hidId, &n.bus, &n.vid, &n.pid)) return false;
    n.kind = HidNotice::kHidInterface;
  } else {
    return false;
  }
  n.path = std::string(syspath);
  *out = n;
  return true;
}

HotplugMonitor::HotplugMonitor(Callback callback, QObject* parent) : QObject(parent), m_callback(std::move(callback)) {}

HotplugMonitor::~HotplugMonitor() { Stop(); }

bool HotplugMonitor::StartUdev() {
  if (m_pMonitor) return true;
  m_pUdev = udev_new();
  if (!m_pUdev) return false;
  m_pMonitor = udev_monitor_new_from_netlink(m_pUdev, "udev");
  if (!m_pMonitor || udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "usb", "usb_device") < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "hid", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_pMonitor) < 0) {
    if (m_pMonitor) udev_monitor_unref(m_pMonitor);
    udev_unref(m_pUdev);
    m_pMonitor = nullptr;
    m_pUdev = nullptr;
    return false;
  }
  m_pNotifier = new QSocketNotifier(udev_monitor_get_fd(m_pMonitor), QSocketNotifier::Read, this);
  connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnUdevReadable(); });
  return true;
}

void HotplugMonitor::OnUdevReadable() {
  if (!m_pMonitor) return;
  // Take every queued event; the socket is non-blocking.
  while (udev_device* d = udev_monitor_receive_device(m_pMonitor)) {
    auto str = [](const char* s) { return std::string_view(s ? s : ""); };
    HidNotice n;
    const bool ok = NoticeFromUdevEvent(str(udev_device_get_action(d)), str(udev_device_get_subsystem(d)),
                                        str(udev_device_get_devtype(d)), str(udev_device_get_property_value(d, "PRODUCT")),
                                        str(udev_device_get_property_value(d, "HID_ID")), str(udev_device_get_syspath(d)), &n);
    udev_device_unref(d);
    if (ok) Deliver(n);
    if (!m_pMonitor) break;  // the callback stopped the monitor
  }
}

void HotplugMonitor::Deliver(const HidNotice& n) {
  if (m_callback) m_callback(n);
}

void HotplugMonitor::AttachSimBus(SimHidBus* bus) {
  if (m_pBus) m_pBus->RemoveListener(m_nListener);
  m_pBus = bus;
  m_nListener = 0;
  const int generation = ++m_nGeneration;  // notices queued for an earlier attachment are dropped
  if (!bus) return;
  // The bus calls on the thread that plugs; hand each notice over to this object's thread.
  m_nListener = bus->AddListener([this, generation](const HidNotice& n) {
    QMetaObject::invokeMethod(
        this, [this, generation, n] { if (generation == m_nGeneration) Deliver(n); }, Qt::QueuedConnection);
  });
}

void HotplugMonitor::Stop() {
  AttachSimBus(nullptr);
  delete m_pNotifier;
  m_pNotifier = nullptr;
  if (m_pMonitor) udev_monitor_unref(m_pMonitor);
  if (m_pUdev) udev_unref(m_pUdev);
  m_pMonitor = nullptr;
  m_pUdev = nullptr;
}

}  // namespace plat

/*
 * Simulated keyboards share one bus and are plugged and pulled by token. Canonical reduces each
 * spelling to one key, Find looks that key up, and Make builds the model the first time; later
 * calls reuse it. The free functions own a single global instance, make its bus the HID backend
 * and, when started from the environment inside a Qt application, run a timer that posts battery
 * events. Nothing here locks the device list or the globals, so calls must not overlap between
 * threads.
 */
#include "sim/simulate.h"

#include <QCoreApplication>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/sim_3632.h"
#include "sim/sim_common.h"
#include "sim/sim_t8kb.h"
#include "sim/sim_zykb.h"

namespace sim {

// The foreign keyboard: a raw vendor interface (page 0xFF60 usage 0x61, 32-byte reports) that takes
// whatever is written, and a boot keyboard interface.
class SimOtherKb {
 public:
  explicit SimOtherKb(plat::SimHidBus& bus) : m_ifaces(bus) { Plug(); }
  ~SimOtherKb() { Unplug(); }
  bool Plug() {
    if (IsPlugged()) return true;
    plat::SimHidDeviceDesc v =
        InterfaceDesc("sim-other/1480_6461/if1", "sim-other/1480_6461", 0x1480, 0x6461, 0x0001);
    AppendVendorCollection(v.descriptor, 0xFF60, 0x61, 0, 32, 32, 0);
    // The id of the vendor interface is kept because it alone decides whether plugging succeeded.
    const int vendorId = m_ifaces.Plug(kVendorSlot, v, std::make_shared<OutputSink>());
    m_ifaces.Plug(kBootSlot, BootKeyboardDesc(v, "sim-other/1480_6461/if0"), std::make_shared<plat::SimHidModel>());
    return vendorId > 0;
  }
  void Unplug() { m_ifaces.Unplug(); }
  bool IsPlugged() const { return m_ifaces.IsPlugged(); }

 private:
  SimInterfaces m_ifaces;
};

// One entry of the device list. Make sets exactly one of the four pointers, and the methods
// forward to that model. The token is in canonical form, as Find compares it literally.
struct SimulatedKeyboards::Device {
  std::string token;
  std::unique_ptr<SimT8Kb> t8;
  std::unique_ptr<Sim3632> s3632;
  std::unique_ptr<SimZyKb> zy;
  std::unique_ptr<SimOtherKb> other;

  bool IsPlugged() const {
    if (t8) return t8->IsPlugged();
    if (s3632) return s3632->IsPlugged();
    if (zy) return zy->IsPlugged();
    if (other) return other->IsPlugged();
    return false;
  }
  bool Plug() {
    if (t8) return t8->Plug();
    if (s3632) return s3632->Plug();
    if (zy) return zy->Plug();
    if (other) return other->Plug();
    return false;
  }
  void Unplug() {
    if (t8) t8->Unplug();
    if (s3632) s3632->Unplug();
    if (zy) zy->Unplug();
    if (other) other->Unplug();
  }
};

namespace {

// Each table must hold six bytes, the amount T8Model copies without a length check.
constexpr uint8_t kPsd5002[6] = {0x5A, 0x21, 0x32, 0x43, 0x54, 0x65};
constexpr uint8_t kPsd5003[6] = {0x5A, 0x31, 0x42, 0x53, 0x64, 0x75};
constexpr uint8_t kPsd5005[6] = {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kPsd5006[6] = {0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA};
constexpr uint8_t kPsd5007[6] = {0x5A, 0x71, 0x82, 0x93, 0xA4, 0xB5};

// The same six bytes go into both psd and screenPsd; fields not set here keep the defaults of
// T8KbConfig.
T8KbConfig T8Model(uint16_t pid, int fw, const uint8_t* psd) {
  T8KbConfig c;
  c.pid = pid;
  c.nFwType = fw;
  std::memcpy(c.psd, psd, 6);
  std::memcpy(c.screenPsd, psd, 6);
  return c;
}

std::string Trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

const char* const kAll[] = {"5001", "5002", "5003", "5004", "5007", "50A0", "FA07"};

std::unique_ptr<SimulatedKeyboards> s_active;

// Wireless keyboards report their battery by themselves now and then; the simulated ones behind the receivers
// do so every few seconds while they are on, draining slowly and charging again once low.
constexpr int kBatteryReportMs = 4000;
std::unique_ptr<QTimer> s_batteryTimer;
// Level and direction are shared by both receivers and carry over when a simulation is stopped and
// another started.
int s_batteryLevel = 87;
bool s_charging = false;

void ReportBatteries() {
  if (!s_active) return;
  // One step per tick, turning round at the ends: from 87 it falls to 15 in 72 ticks, about 288
  // seconds, then climbs to 100. The tick that reaches an end already reports the new direction.
  if (s_charging ? ++s_batteryLevel >= 100 : --s_batteryLevel <= 15) s_charging = !s_charging;
  for (const char* token : {"50A0", "FA07"}) {
    Sim3632* rx = s_active->S3632(token);
    // S3632 still returns a model that has been pulled out, hence the separate plug check. The
    // level sits in the low byte and the charging flag in bit 8, so 15 while charging is 0x010F.
    if (rx && s_active->IsPlugged(token) && rx->KeyboardOn())
      rx->PostEvent(5, uint16_t(s_batteryLevel | (s_charging ? 1 : 0) << 8));
  }
}

}  // namespace

std::string SimulatedKeyboards::PidToken(uint16_t pid) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(pid));
  return buf;
}

// " 0x50a0 " becomes "50A0". A short number is padded before the lookup, so "1" turns into "0001"
// and is rejected as unknown. At most four digits are let through, which keeps the value within 16
// bits.
std::string SimulatedKeyboards::Canonical(std::string_view token) {
  std::string t = Trimmed(token);
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (t == "other" || t == "oldfw") return t;
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') t.erase(0, 2);
  if (t.empty() || t.size() > 4) return {};
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  const std::string pid = PidToken(uint16_t(std::strtoul(t.c_str(), nullptr, 16)));
  for (const char* known : {"5001", "5002", "5003", "5004", "5005", "5006", "5007", "50A0", "FA07"})
    if (pid == known) return pid;
  return {};
}

SimulatedKeyboards::SimulatedKeyboards() = default;

// Popping from the back fixes the order, which the vector's own destructor does not promise. The
// bus is declared before the devices and therefore outlives them.
SimulatedKeyboards::~SimulatedKeyboards() {
  // Models unplug themselves; the newest goes first.
  while (!m_devices.empty()) m_devices.pop_back();
}

SimulatedKeyboards::Device* SimulatedKeyboards::Find(const std::string& token) const {
  for (const auto& d : m_devices)
    if (d->token == token) return d.get();
  return nullptr;
}

// Expects a canonical token that Find did not know; a second device with the same token would
// never be found. The returned pointer stays valid as the list grows, because the vector holds
// owners rather than the devices themselves.
SimulatedKeyboards::Device* SimulatedKeyboards::Make(const std::string& t) {
  auto d = std::make_unique<Device>();
  d->token = t;
  if (t == "5001") {
    d->zy = std::make_unique<SimZyKb>(m_bus);
  } else if (t == "5002") {
    d->t8 = std::make_unique<SimT8Kb>(m_bus, T8Model(0x5002, 1, kPsd5002));
  } else if (t == "5003") {
    T8KbConfig c = T8Model(0x5003, 2, kPsd5003);
    c.bScreenInterface = true;
    c.screenW = 240;  // as its description: siScreen, DataUnitSize, ScreenCRC
    c.screenH = 135;
    c.screenPageSize = 512;
    c.bScreenCRC = true;
    d->t8 = std::make_unique<SimT8Kb>(m_bus, c);
  } else if (t == "5004") {
    d->s3632 = std::make_unique<Sim3632>(m_bus, Wired5004Config());
  } else if (t == "5005") {
    d->t8 = std::make_unique<SimT8Kb>(m_bus, T8Model(0x5005, 1, kPsd5005));
  } else if (t == "5006") {
    d->t8 = std::make_unique<SimT8Kb>(m_bus, T8Model(0x5006, 2, kPsd5006));
  } else if (t == "5007") {
    T8KbConfig c = T8Model(0x5007, 2, kPsd5007);
    c.screenW = 220;  // the screen on the keyboard's own interface, as its description says
    c.screenH = 176;
    c.screenPageSize = 1024;
    c.bScreenCRC = false;
    d->t8 = std::make_unique<SimT8Kb>(m_bus, c);
  } else if (t == "50A0") {
    d->s3632 = std::make_unique<Sim3632>(m_bus, Receiver24Config());
  } else if (t == "FA07") {
    d->s3632 = std::make_unique<Sim3632>(m_bus, ReceiverBTConfig());
  } else if (t == "other") {
    d->other = std::make_unique<SimOtherKb>(m_bus);
  } else if (t == "oldfw") {
    // Shares product id and psd bytes with 5002; its own path keeps the two distinct.
    T8KbConfig c = T8Model(0x5002, 1, kPsd5002);
    c.featureBytes = 1024;
    c.path = "sim-oldfw/5002";
    d->t8 = std::make_unique<SimT8Kb>(m_bus, c);
  } else {
    return nullptr;
  }
  m_devices.push_back(std::move(d));
  return m_devices.back().get();
}

bool SimulatedKeyboards::Plug(std::string_view token) {
  const std::string t = Canonical(token);
  if (t.empty()) return false;
  if (Device* d = Find(t)) return d->IsPlugged() ? false : d->Plug();
  // The device stays in the list even if its model failed to plug, so a later call finds it and
  // tries again.
  Device* d = Make(t);  // the models plug themselves in when made
  return d && d->IsPlugged();
}

bool SimulatedKeyboards::Plug(uint16_t pid) { return Plug(PidToken(pid)); }

bool SimulatedKeyboards::Unplug(std::string_view token) {
  // An unknown token becomes an empty string, which matches no device.
  Device* d = Find(Canonical(token));
  if (!d || !d->IsPlugged()) return false;
  d->Unplug();
  return true;
}

bool SimulatedKeyboards::Unplug(uint16_t pid) { return Unplug(PidToken(pid)); }

bool SimulatedKeyboards::IsPlugged(std::string_view token) const {
  const Device* d = Find(Canonical(token));
  return d && d->IsPlugged();
}

// Devices already plugged are not counted. For "5002,,ALL" on a fresh set, 5002 counts one, the
// empty piece is passed over, and "all" adds the six others, giving 7 if each plugs.
int SimulatedKeyboards::PlugList(std::string_view list) {
  int n = 0;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string piece = Trimmed(list.substr(0, comma));
    // The last piece needs its own case: npos + 1 wraps to 0 and would leave the list unchanged,
    // so the loop would not end.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    std::string low = piece;
    for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (low == "all") {
      for (const char* t : kAll) n += Plug(t) ? 1 : 0;
    } else if (!piece.empty()) {
      if (Canonical(piece).empty())
        std::fprintf(stderr, "KBCONFIG_SIMULATE: unknown device \"%s\" skipped\n", piece.c_str());
      else
        n += Plug(piece) ? 1 : 0;
    }
  }
  return n;
}

std::vector<std::string> SimulatedKeyboards::Plugged() const {
  std::vector<std::string> out;
  for (const auto& d : m_devices)
    if (d->IsPlugged()) out.push_back(d->token);
  return out;
}

// Also gives the model of a device that is pulled out, and nullptr when the token belongs to
// another kind of model. The pointer is owned by the device list, as with the two lookups below.
SimT8Kb* SimulatedKeyboards::T8(std::string_view token) const {
  const Device* d = Find(Canonical(token));
  return d ? d->t8.get() : nullptr;
}

Sim3632* SimulatedKeyboards::S3632(std::string_view token) const {
  const Device* d = Find(Canonical(token));
  return d ? d->s3632.get() : nullptr;
}

SimZyKb* SimulatedKeyboards::Zy(std::string_view token) const {
  const Device* d = Find(Canonical(token));
  return d ? d->zy.get() : nullptr;
}

// A running simulation is stopped first, which invalidates its bus and model pointers. The devices
// are plugged before the bus becomes the backend, so its first user finds them present.
plat::SimHidBus* StartSimulation(std::string_view list) {
  StopSimulation();
  s_active = std::make_unique<SimulatedKeyboards>();
  s_active->PlugList(list);
  plat::SetHidBackend(&s_active->Bus());
  return &s_active->Bus();
}

plat::SimHidBus* StartSimulationFromEnv() {
  const char* v = std::getenv("KBCONFIG_SIMULATE");
  // A value of blanks only counts as unset, leaving the backend and any running simulation alone.
  if (!v || Trimmed(v).empty()) return nullptr;
  plat::SimHidBus* bus = StartSimulation(v);
  // A QTimer fires from a Qt event loop, so without an application object no battery events are
  // posted.
  if (QCoreApplication::instance()) {
    s_batteryTimer = std::make_unique<QTimer>();
    QObject::connect(s_batteryTimer.get(), &QTimer::timeout, &ReportBatteries);
    s_batteryTimer->start(kBatteryReportMs);
  }
  return bus;
}

SimulatedKeyboards* ActiveSimulation() { return s_active.get(); }

// The order matters: the timer goes first so no tick follows, then the backend lets go of the bus,
// and only then is the bus freed. During the reset s_active is already null, so a listener that
// asks for the active simulation gets nullptr.
void StopSimulation() {
  s_batteryTimer.reset();
  if (!s_active) return;
  plat::SetHidBackend(nullptr);
  s_active.reset();
}

}  // namespace sim

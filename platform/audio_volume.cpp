#include "platform/audio_volume.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <mutex>

namespace plat {

struct AudioVolume::Impl {
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  std::mutex fnMutex;
  std::function<void(const std::string&)> fn;
  std::string lastDefault;  // audio thread only

  static void OnState(pa_context*, void* ud) { pa_threaded_mainloop_signal(static_cast<Impl*>(ud)->ml, 0); }

  struct Timer {
    Impl* impl;
    bool fired = false;
  };
  static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
    auto* t = static_cast<Timer*>(ud);
    t->fired = true;
    pa_threaded_mainloop_signal(t->impl->ml, 0);
  }

  // Waits (mainloop locked) until done() or timeoutMs passed; false on time-out.
  template <class Done>
  bool WaitLocked(int timeoutMs, Done done) {
    Timer t{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml);
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t(timeoutMs > 0 ? timeoutMs : 1) * PA_USEC_PER_MSEC);
    pa_time_event* ev = api->time_new(api, &tv, &Impl::OnTimer, &t);
    while (!done() && !t.fired) pa_threaded_mainloop_wait(ml);
    api->time_free(ev);
    return done();
  }

  bool Ready() const { return ctx && pa_context_get_state(ctx) == PA_CONTEXT_READY; }

  static void OnServerInfo(pa_context*, const pa_server_info* i, void* ud) {
    auto* impl = static_cast<Impl*>(ud);
    if (!i) return;
    std::string name = i->default_sink_name ? i->default_sink_name : "";
    if (name == impl->lastDefault) return;
    impl->lastDefault = name;
    std::function<void(const std::string&)> f;
    {
      std::lock_guard<std::mutex> lk(impl->fnMutex);
      f = impl->fn;
    }
    if (f) f(name);
  }

  static void OnInitialServerInfo(pa_context*, const pa_server_info* i, void* ud) {
    auto* impl = static_cast<Impl*>(ud);
    if (i && i->default_sink_name) impl->lastDefault = i->default_sink_name;
    pa_threaded_mainloop_signal(impl->ml, 0);
  }

  static void OnSuccess(pa_context*, int, void* ud) { pa_threaded_mainloop_signal(static_cast<Impl*>(ud)->ml, 0); }

  static void OnEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t, void* ud) {
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation* op = pa_context_get_server_info(c, &Impl::OnServerInfo, ud)) pa_operation_unref(op);
  }

  // Runs op to its end (mainloop locked); false when it could not start or timed out.
  bool RunOp(pa_operation* op, int timeoutMs) {
    if (!op) return false;
    bool ok = WaitLocked(timeoutMs, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !Ready(); });
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      pa_operation_cancel(op);
      ok = false;
    }
    pa_operation_unref(op);
    return ok && Ready();
  }

  void DropContextLocked() {
    if (!ctx) return;
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
    ctx = nullptr;
  }
};

AudioVolume::AudioVolume() : m(std::make_unique<Impl>()) {}
AudioVolume::~AudioVolume() { Disconnect(); }

int AudioVolume::Connect(int timeoutMs) {
  if (!m->ml) {
    m->ml = pa_threaded_mainloop_new();
    if (!m->ml) return 0;
    if (pa_threaded_mainloop_start(m->ml) < 0) {
      pa_threaded_mainloop_free(m->ml);
      m->ml = nullptr;
      return 0;
    }
  }
  pa_threaded_mainloop_lock(m->ml);
  if (m->Ready()) {
    pa_threaded_mainloop_unlock(m->ml);
    return 1;
  }
  m->DropContextLocked();
  m->ctx = pa_context_new(pa_threaded_mainloop_get_api(m->ml), "kbconfig");
  bool ok = false;
  if (m->ctx) {
    pa_context_set_state_callback(m->ctx, &Impl::OnState, m.get());
    if (pa_context_connect(m->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      m->WaitLocked(timeoutMs, [&] {
        pa_context_state_t s = pa_context_get_state(m->ctx);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      });
      ok = m->Ready();
    }
  }
  if (ok) {
    m->lastDefault.clear();
    ok = m->RunOp(pa_context_get_server_info(m->ctx, &Impl::OnInitialServerInfo, m.get()), timeoutMs);
  }
  if (ok) {
    pa_context_set_subscribe_callback(m->ctx, &Impl::OnEvent, m.get());
    ok = m->RunOp(pa_context_subscribe(m->ctx, PA_SUBSCRIPTION_MASK_SERVER, &Impl::OnSuccess, m.get()), timeoutMs);
  }
  if (!ok) m->DropContextLocked();
  pa_threaded_mainloop_unlock(m->ml);
  return ok ? 1 : 0;
}

void AudioVolume::Disconnect() {
  if (!m->ml) return;
  pa_threaded_mainloop_lock(m->ml);
  m->DropContextLocked();
  pa_threaded_mainloop_unlock(m->ml);
  pa_threaded_mainloop_stop(m->ml);
  pa_threaded_mainloop_free(m->ml);
  m->ml = nullptr;
}

bool AudioVolume::IsConnected() const {
  if (!m->ml) return false;
  pa_threaded_mainloop_lock(m->ml);
  bool r = m->Ready();
  pa_threaded_mainloop_unlock(m->ml);
  return r;
}

namespace {
struct SinkQuery {
  pa_threaded_mainloop* ml = nullptr;
  bool found = false;
  pa_volume_t volume = 0;
  std::string name;
};
void OnSinkInfo(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* q = static_cast<SinkQuery*>(ud);
  if (i && !eol) {
    q->found = true;
    q->volume = pa_cvolume_max(&i->volume);
    q->name = i->name ? i->name : "";
  }
  if (eol) pa_threaded_mainloop_signal(q->ml, 0);
}
}  // namespace

int AudioVolume::GetDefaultSinkVolume(int* pPercent, int timeoutMs) {
  if (!m->ml) return 0;
  pa_threaded_mainloop_lock(m->ml);
  SinkQuery q;
  q.ml = m->ml;
  bool ok = m->Ready() &&
            m->RunOp(pa_context_get_sink_info_by_name(m->ctx, "@DEFAULT_SINK@", &OnSinkInfo, &q), timeoutMs) &&
            q.found;
  pa_threaded_mainloop_unlock(m->ml);
  if (!ok) return 0;
  float scalar = float(q.volume) / float(PA_VOLUME_NORM);
  if (scalar > 1.0f) scalar = 1.0f;
  int v = int(std::floor(scalar * 100.0f + 0.5f));
  if (pPercent) *pPercent = v < 0 ? 0 : (v > 100 ? 100 : v);
  return 1;
}

std::string AudioVolume::DefaultSinkName(int timeoutMs) {
  if (!m->ml) return {};
  pa_threaded_mainloop_lock(m->ml);
  SinkQuery q;
  q.ml = m->ml;
  bool ok = m->Ready() &&
            m->RunOp(pa_context_get_sink_info_by_name(m->ctx, "@DEFAULT_SINK@", &OnSinkInfo, &q), timeoutMs) &&
            q.found;
  pa_threaded_mainloop_unlock(m->ml);
  return ok ? q.name : std::string();
}

void AudioVolume::SetDefaultSinkChanged(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> lk(m->fnMutex);
  m->fn = std::move(fn);
}

int GetDefaultSinkVolumePercent(int* pPercent) {
  static std::mutex mtx;
  static AudioVolume vol;
  std::lock_guard<std::mutex> lk(mtx);
  if (!vol.IsConnected() && !vol.Connect(1000)) return 0;
  if (vol.GetDefaultSinkVolume(pPercent, 1000)) return 1;
  // The server may have gone (or been replaced) without the connection having noticed yet.
  vol.Disconnect();
  if (!vol.Connect(1000)) return 0;
  return vol.GetDefaultSinkVolume(pPercent, 1000) ? 1 : -1;
}

}  // namespace plat

#include "platform/audio_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/pulse_loop.h"

namespace plat {

namespace {
constexpr std::chrono::microseconds kReadSlack{2000};
}  // namespace

struct AudioCapture::Impl {
  // The connection runs on the capture thread's own main loop (one per Open): Open, Read and Close
  // iterate it. Read sleeps while the frames it waits for cannot have come yet and then takes all that
  // came meanwhile, so the thread wakes about once per Read rather than once per packet the server sends.
  std::unique_ptr<PulseLoop> loop;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  uint32_t sinkIndex = PA_INVALID_INDEX;
  AudioCaptureFormat fmt;
  std::vector<uint8_t> tail;  // bytes of a frame not yet complete
  std::chrono::steady_clock::time_point lastTake;

  std::mutex loopMutex;  // loop as Interrupt sees it, and the interrupt state
  std::atomic<bool> interrupted{false};

  std::atomic<bool> muted{false};
  std::mutex fnMutex;
  std::function<void(AudioFlow, const std::string&)> fn;
  std::string lastSource;

  mutable std::mutex errMutex;
  std::string error;

  void SetError(std::string e) {
    std::lock_guard<std::mutex> lk(errMutex);
    error = std::move(e);
  }
  std::string ServerError() const { return ctx ? pa_strerror(pa_context_errno(ctx)) : "no connection"; }

  // One round of the main loop without waiting: the callbacks of what is pending. Their number, -1 when
  // the loop failed.
  int IterateNow() { return loop->Iterate(PulseLoop::Clock::now()); }

  enum class Wait { Done, TimedOut, Interrupted };
  // Runs the main loop until done() holds, timeoutMs passed or Interrupt.
  template <class Done>
  Wait WaitFor(int timeoutMs, Done done) {
    return WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), done);
  }
  template <class Done>
  Wait WaitUntil(std::chrono::steady_clock::time_point end, Done done) {
    if (IterateNow() < 0) return Wait::TimedOut;
    for (;;) {
      if (interrupted) return Wait::Interrupted;
      if (done()) return Wait::Done;
      if (std::chrono::steady_clock::now() >= end) return Wait::TimedOut;
      if (loop->Iterate(end) < 0) return Wait::TimedOut;
    }
  }

  // Sleeps until the given point without touching the connection; false when interrupted.
  bool SleepUntil(std::chrono::steady_clock::time_point until) {
    if (interrupted) return false;
    loop->Sleep(until);
    return !interrupted;
  }

  static const char* WaitText(Wait w) { return w == Wait::Interrupted ? "interrupted" : "no answer"; }

  // Waits until ready(good) holds (good is set false when it never will); false, error set, when it
  // failed, timed out or was interrupted.
  template <class Ready>
  bool WaitReady(int timeoutMs, const char* what, Ready ready) {
    bool good = true;
    const Wait w = WaitFor(timeoutMs, [&] { return ready(good) || !good; });
    const bool ok = ready(good);
    if (!ok) SetError(std::string(what) + ": " + (w == Wait::Done ? ServerError() : WaitText(w)));
    return ok;
  }

  // Runs op to its end; false (error set) when it could not start, failed or did not end in time.
  bool RunOp(pa_operation* op, int timeoutMs, const char* what) {
    if (!op) {
      SetError(std::string(what) + ": " + ServerError());
      return false;
    }
    Wait w = WaitFor(timeoutMs, [&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx));
    });
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    const bool good = pa_context_get_state(ctx) == PA_CONTEXT_READY;
    if (done && good) return true;
    SetError(std::string(what) + ": " + (w == Wait::Done ? ServerError() : WaitText(w)));
    return false;
  }

  // ---- server queries ----
  struct ServerQuery {
    std::string sink, source;
  };
  static void OnServerInfo(pa_context*, const pa_server_info* i, void* ud) {
    auto* q = static_cast<ServerQuery*>(ud);
    if (i) {
      q->sink = i->default_sink_name ? i->default_sink_name : "";
      q->source = i->default_source_name ? i->default_source_name : "";
    }
  }
  struct SinkQuery {
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool mute = false;
    uint32_t index = PA_INVALID_INDEX;
    std::string monitor;
  };
  static void OnSinkInfo(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* q = static_cast<SinkQuery*>(ud);
    if (i && !eol) {
      q->found = true;
      q->spec = i->sample_spec;
      q->map = i->channel_map;
      q->mute = i->mute != 0;
      q->index = i->index;
      q->monitor = i->monitor_source_name ? i->monitor_source_name : "";
    }
  }

  // ---- change notices ----
  static void OnChangedServer(pa_context*, const pa_server_info* i, void* ud) {
    auto* impl = static_cast<Impl*>(ud);
    if (!i) return;
    std::function<void(AudioFlow, const std::string&)> f;
    {
      std::lock_guard<std::mutex> lk(impl->fnMutex);
      f = impl->fn;
    }
    const std::string sink = i->default_sink_name ? i->default_sink_name : "";
    const std::string source = i->default_source_name ? i->default_source_name : "";
    const bool sourceChanged = source != impl->lastSource;
    impl->lastSource = source;
    if (!f) return;
    if (sourceChanged) f(AudioFlow::Capture, source);
    f(AudioFlow::Render, sink);
  }
  static void OnChangedSink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* impl = static_cast<Impl*>(ud);
    if (i && !eol && i->index == impl->sinkIndex) impl->muted = i->mute != 0;
  }
  static void OnEvent(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* ud) {
    auto* impl = static_cast<Impl*>(ud);
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* op = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
      op = pa_context_get_server_info(c, &Impl::OnChangedServer, impl);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_CHANGE && index == impl->sinkIndex)
      op = pa_context_get_sink_info_by_index(c, index, &Impl::OnChangedSink, impl);
    if (op) pa_operation_unref(op);
  }

  void DropLocked() {
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (ctx) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      ctx = nullptr;
    }
  }
};

AudioCapture::AudioCapture() : m(std::make_unique<Impl>()) {}
AudioCapture::~AudioCapture() { Close(); }

int AudioCapture::Open(int fragmentMs, int timeoutMs) {
  Close();
  {
    auto loop = std::make_unique<PulseLoop>();
    if (!loop->Good()) {
      m->SetError("no main loop");
      return 0;
    }
    std::lock_guard<std::mutex> lk(m->loopMutex);
    if (m->interrupted) loop->Wake();
    m->loop = std::move(loop);
  }
  bool ok = false;
  m->ctx = pa_context_new(m->loop->Api(), "kbconfig");
  if (m->ctx) {
    ok = pa_context_connect(m->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    if (!ok) m->SetError(std::string("connect: ") + m->ServerError());
  } else {
    m->SetError("no context");
  }

  if (ok)
    ok = m->WaitReady(timeoutMs, "connect", [&](bool& good) {
      const pa_context_state_t s = pa_context_get_state(m->ctx);
      good = PA_CONTEXT_IS_GOOD(s);
      return s == PA_CONTEXT_READY;
    });

  Impl::ServerQuery server;
  if (ok) {
    ok = m->RunOp(pa_context_get_server_info(m->ctx, &Impl::OnServerInfo, &server), timeoutMs, "server info");
    if (ok && server.sink.empty()) {
      m->SetError("no default sink");
      ok = false;
    }
  }

  Impl::SinkQuery sink;
  if (ok) {
    ok = m->RunOp(pa_context_get_sink_info_by_name(m->ctx, server.sink.c_str(), &Impl::OnSinkInfo, &sink), timeoutMs,
                  "sink info");
    if (ok && (!sink.found || sink.monitor.empty() || !pa_sample_spec_valid(&sink.spec))) {
      m->SetError("default sink " + server.sink + " has no monitor");
      ok = false;
    }
  }

  if (ok) {
    m->fmt.rate = int(sink.spec.rate);
    m->fmt.channels = int(sink.spec.channels);
    m->fmt.sinkName = server.sink;
    m->fmt.monitorName = sink.monitor;
    m->sinkIndex = sink.index;
    m->muted = sink.mute;
    m->lastSource = server.source;

    pa_context_set_subscribe_callback(m->ctx, &Impl::OnEvent, m.get());
    pa_operation* op = pa_context_subscribe(
        m->ctx, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr, nullptr);
    if (op) pa_operation_unref(op);

    pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, sink.spec.rate, sink.spec.channels};
    const pa_channel_map* map = pa_channel_map_compatible(&sink.map, &ss) ? &sink.map : nullptr;
    m->stream = pa_stream_new(m->ctx, "kbconfig music", &ss, map);
    if (m->stream) {
      pa_buffer_attr attr;
      std::memset(&attr, 0xff, sizeof attr);
      const int frag = fragmentMs > 0 ? fragmentMs : 1;
      attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(frag) * PA_USEC_PER_MSEC, &ss));
      ok = pa_stream_connect_record(m->stream, sink.monitor.c_str(), &attr,
                                    pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND)) >= 0;
      if (!ok) m->SetError(std::string("record: ") + m->ServerError());
    } else {
      ok = false;
      m->SetError(std::string("record stream: ") + m->ServerError());
    }
  }

  if (ok)
    ok = m->WaitReady(timeoutMs, "record", [&](bool& good) {
      const pa_stream_state_t s = pa_stream_get_state(m->stream);
      good = PA_STREAM_IS_GOOD(s);
      return s == PA_STREAM_READY;
    });

  if (!ok) Close();
  m->lastTake = std::chrono::steady_clock::now();
  return ok ? 1 : 0;
}

void AudioCapture::Close() {
  if (!m->loop) return;
  m->DropLocked();
  std::unique_ptr<PulseLoop> loop;
  {
    std::lock_guard<std::mutex> lk(m->loopMutex);
    std::swap(loop, m->loop);
  }
  loop.reset();
  m->sinkIndex = PA_INVALID_INDEX;
  m->tail.clear();
}

bool AudioCapture::IsOpen() const { return m->loop && m->stream; }

const AudioCaptureFormat& AudioCapture::Format() const { return m->fmt; }

int AudioCapture::Read(AudioPacket& out, int timeoutMs, int wantFrames) {
  if (!IsOpen()) {
    m->SetError("not open");
    return -1;
  }
  using namespace std::chrono;
  const auto start = steady_clock::now();
  const auto end = start + milliseconds(std::max(timeoutMs, 0));
  const size_t want = size_t(std::max(wantFrames, 1));
  // The frames wanted play in real time from the last packet on: sooner, the connection cannot have them.
  // A little later, so that the packet completing them has most likely come too (one wake, not two).
  const auto due = m->lastTake + microseconds(int64_t(want) * 1000000 / std::max(m->fmt.rate, 1)) + kReadSlack;
  if (!m->SleepUntil(std::min(due, end))) return 0;
  const size_t frameBytes = size_t(m->fmt.channels) * sizeof(float);
  bool failed = false;
  bool holeNext = false;  // a hole follows the data taken: it goes into the next packet
  out.frames = 0;
  out.samples.clear();
  out.silent = false;
  auto lost = [&] {
    m->SetError(std::string("capture lost: ") + m->ServerError());
    return failed = true;
  };
  auto take = [&] {
    // True when the wait is over: the frames wanted taken (everything readable, up to a hole), a hole, or
    // a failure.
    if (pa_context_get_state(m->ctx) != PA_CONTEXT_READY || pa_stream_get_state(m->stream) != PA_STREAM_READY)
      return lost();
    for (;;) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(m->stream, &data, &n) < 0) return lost();
      if (n == 0) break;
      if (!data) {
        // A hole: that stretch had no data and counts as silence; taken alone, after the data before it.
        if (out.frames > 0) {
          holeNext = true;
          break;
        }
        m->tail.clear();
        out.frames = int(n / frameBytes);
        out.samples.assign(size_t(out.frames) * size_t(m->fmt.channels), 0.0f);
        out.silent = true;
        pa_stream_drop(m->stream);
        if (out.frames > 0) break;
        continue;
      }
      m->tail.insert(m->tail.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
      pa_stream_drop(m->stream);
      const size_t whole = m->tail.size() / frameBytes;
      if (!whole) continue;
      const size_t at = out.samples.size();
      out.samples.resize(at + whole * size_t(m->fmt.channels));
      std::memcpy(out.samples.data() + at, m->tail.data(), whole * frameBytes);
      m->tail.erase(m->tail.begin(), m->tail.begin() + std::ptrdiff_t(whole * frameBytes));
      out.frames += int(whole);
    }
    return out.silent || holeNext || size_t(out.frames) >= want;
  };
  const Impl::Wait w = m->WaitUntil(end, take);
  // The connection hands over one message a round: take what else is waiting.
  while (w == Impl::Wait::Done && !failed && !out.silent && !holeNext && m->IterateNow() > 0) take();
  if (failed) return -1;
  if (out.frames == 0) return 0;
  m->lastTake = steady_clock::now();
  return 1;
}

void AudioCapture::Interrupt() {
  std::lock_guard<std::mutex> lk(m->loopMutex);
  m->interrupted = true;
  if (m->loop) m->loop->Wake();
}

void AudioCapture::ResetInterrupt() {
  std::lock_guard<std::mutex> lk(m->loopMutex);
  m->interrupted = false;
  if (m->loop) m->loop->Drain();
}

bool AudioCapture::IsMuted() const { return m->muted; }

std::string AudioCapture::LastError() const {
  std::lock_guard<std::mutex> lk(m->errMutex);
  return m->error;
}

void AudioCapture::SetDefaultDeviceChanged(std::function<void(AudioFlow, const std::string&)> fn) {
  std::lock_guard<std::mutex> lk(m->fnMutex);
  m->fn = std::move(fn);
}

}  // namespace plat

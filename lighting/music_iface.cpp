#include "lighting/music_iface.h"

namespace {

MusicEngineFactory& Factory() {
  static MusicEngineFactory f;
  return f;
}

}  // namespace

void SetMusicEngineFactory(MusicEngineFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<IMusicEngine> CreateMusicEngine() {
  std::unique_ptr<IMusicEngine> e;
  if (Factory()) e = Factory()();
  if (!e) e = std::make_unique<IMusicEngine>();
  return e;
}

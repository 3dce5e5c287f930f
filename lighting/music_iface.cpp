/*
 * Keeps one factory in a function-local static, so registering works even during static
 * initialisation; a factory that returns null also yields the null engine.
 */
#include "lighting/music_iface.h"

#include <utility>

namespace {

MusicEngineFactory& Factory() {
  static MusicEngineFactory f;
  return f;
}

}  // namespace

MusicEngineFactory SetMusicEngineFactory(MusicEngineFactory factory) { return std::exchange(Factory(), std::move(factory)); }

std::unique_ptr<IMusicEngine> CreateMusicEngine() {
  std::unique_ptr<IMusicEngine> e;
  if (Factory()) e = Factory()();
  if (!e) e = std::make_unique<IMusicEngine>();
  return e;
}

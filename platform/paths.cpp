#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {
namespace {

fs::path Env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? fs::path(v) : fs::path();
}

fs::path Home() {
  fs::path h = Env("HOME");
  return h.empty() ? fs::path("/tmp") : h;
}

fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

fs::path ProgramDir() {
  fs::path home = Env("KBCONFIG_HOME");
  if (!home.empty()) return home;
  fs::path dir = ExecutableDir();
  std::error_code ec;
  if (fs::exists(dir / "cfg.ini", ec)) return dir;
  fs::path shared = dir.parent_path() / "share" / "kbconfig";
  if (fs::exists(shared / "cfg.ini", ec)) return shared;
  return dir;
}

fs::path UserDataBase() {
  fs::path d = Env("XDG_DATA_HOME");
  return d.empty() ? Home() / ".local" / "share" : d;
}

fs::path ConfigHome() {
  fs::path d = Env("XDG_CONFIG_HOME");
  return d.empty() ? Home() / ".config" : d;
}

fs::path RuntimeDir() {
  fs::path d = Env("XDG_RUNTIME_DIR");
  if (!d.empty()) return d;
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : t;
}

fs::path DesktopDir() {
  fs::path d = Env("XDG_DESKTOP_DIR");
  if (d.empty()) {
    // user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop"
    std::ifstream in(ConfigHome() / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DESKTOP_DIR=";
      if (line.rfind(key, 0) != 0) continue;
      std::string v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.rfind("$HOME", 0) == 0) v = Home().string() + v.substr(5);
      if (!v.empty() && v.front() == '/') d = v;
      break;
    }
  }
  if (d.empty()) d = Home() / "Desktop";
  std::error_code ec;
  return fs::is_directory(d, ec) ? d : Home();
}

}  // namespace plat

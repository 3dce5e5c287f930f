#pragma once
// Where the program finds its data and keeps the user's files.
#include <filesystem>

namespace plat {

// The program folder: the one holding cfg.ini. KBCONFIG_HOME when set; else next to the executable
// when cfg.ini is there (build tree); else <prefix>/share/kbconfig beside the executable's bin folder.
std::filesystem::path ProgramDir();

// Per-user data base folder: $XDG_DATA_HOME, default ~/.local/share (the "local application data" folder).
std::filesystem::path UserDataBase();

// The user's desktop folder from the XDG user dirs (XDG_DESKTOP_DIR), default ~/Desktop; the home folder
// when neither exists.
std::filesystem::path DesktopDir();

// $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path RuntimeDir();

// $XDG_CONFIG_HOME, default ~/.config.
std::filesystem::path ConfigHome();

}  // namespace plat

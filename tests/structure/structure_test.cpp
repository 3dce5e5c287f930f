// The layering of the source tree, read from its #include lines: no include cycle between files, no
// cycle between the units (x.h with x.cpp) of device/ and shell/; foundation/, device/, sim/ and the
// keyboard switch reach no Qt Widgets header, platform_core no Qt Gui or Widgets header, platform_gui no Widgets header,
// and platform/msg.h no Qt at all. A project header counts with everything it includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KBC_SOURCE_DIR;
const std::vector<std::string> kLibraryFolders = {"platform", "foundation", "controls", "device", "sim",
                                                  "lighting", "keys",       "screen",   "shell",  "app"};

struct Include {
  std::string name;  // as written
  bool angled;       // <...> rather than "..."
};

// Every project file (path relative to the root, '/' separated) with its includes.
std::map<std::string, std::vector<Include>> ReadTree() {
  static const std::regex kLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::map<std::string, std::vector<Include>> tree;
  for (const std::string& folder : kLibraryFolders) {
    if (!fs::exists(kRoot / folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(kRoot / folder)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::vector<Include>& incs = tree[fs::relative(e.path(), kRoot).generic_string()];
      std::ifstream in(e.path());
      std::smatch m;
      for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, kLine)) incs.push_back({m[2].str(), m[1].str() == "<"});
    }
  }
  return tree;
}

const std::map<std::string, std::vector<Include>>& Tree() {
  static const auto tree = ReadTree();
  return tree;
}

// The project file an include names, if it is one ("platform/msg.h" from the root).
std::optional<std::string> ProjectFile(const Include& inc) {
  if (inc.angled) return std::nullopt;
  if (Tree().count(inc.name)) return inc.name;
  return std::nullopt;
}

bool IsQtHeaderOf(const Include& inc, const fs::path& moduleDir) {
  if (!inc.angled) return false;
  const std::string module = moduleDir.filename().string();  // "QtWidgets"
  if (inc.name == module || inc.name.rfind(module + "/", 0) == 0) return true;
  return inc.name.find('/') == std::string::npos && fs::exists(moduleDir / inc.name);
}
bool IsWidgetsHeader(const Include& inc) { return IsQtHeaderOf(inc, KBC_QT_WIDGETS_DIR); }
bool IsGuiHeader(const Include& inc) { return IsQtHeaderOf(inc, KBC_QT_GUI_DIR); }
bool IsAnyQtHeader(const Include& inc) {
  return inc.angled && inc.name.size() > 1 && inc.name[0] == 'Q' && (std::isupper(inc.name[1]) || inc.name[1] == 't');
}

// The chain "file -> header -> ... -> <Forbidden>" by which file reaches a header that bad accepts, or empty.
std::string ForbiddenChain(const std::string& file, const std::function<bool(const Include&)>& bad) {
  std::set<std::string> seen;
  std::function<std::string(const std::string&)> walk = [&](const std::string& f) -> std::string {
    if (!seen.insert(f).second) return {};
    for (const Include& inc : Tree().at(f)) {
      if (bad(inc)) return f + " -> <" + inc.name + ">";
      if (auto next = ProjectFile(inc))
        if (std::string chain = walk(*next); !chain.empty()) return f + " -> " + chain;
    }
    return {};
  };
  return walk(file);
}

// A cycle of the graph as "a -> b -> a", or empty.
std::string FindCycle(const std::map<std::string, std::set<std::string>>& graph) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<std::string(const std::string&)> visit = [&](const std::string& v) -> std::string {
    state[v] = 1;
    path.push_back(v);
    if (auto it = graph.find(v); it != graph.end())
      for (const std::string& w : it->second) {
        if (state[w] == 1) {
          std::string s;
          for (auto p = std::find(path.begin(), path.end(), w); p != path.end(); ++p) s += *p + " -> ";
          return s + w;
        }
        if (state[w] == 0)
          if (std::string c = visit(w); !c.empty()) return c;
      }
    path.pop_back();
    state[v] = 2;
    return {};
  };
  for (const auto& [v, edges] : graph)
    if (state[v] == 0)
      if (std::string c = visit(v); !c.empty()) return c;
  return {};
}

std::string Folder(const std::string& file) { return file.substr(0, file.find('/')); }
std::string Unit(const std::string& file) { return fs::path(file).replace_extension().generic_string(); }

// The stems platform/CMakeLists.txt assigns to a library ("set(gui_stems a b)").
std::set<std::string> PlatformStems(const std::string& list) {
  std::ifstream in(kRoot / "platform" / "CMakeLists.txt");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::smatch m;
  std::set<std::string> stems;
  if (std::regex_search(text, m, std::regex("set\\(" + list + "\\s+([^)]*)\\)"))) {
    std::istringstream words(m[1].str());
    for (std::string w; words >> w;) stems.insert(w);
  }
  return stems;
}

TEST(Structure, TreeIsRead) {
  ASSERT_TRUE(fs::exists(fs::path(KBC_QT_WIDGETS_DIR) / "QWidget")) << KBC_QT_WIDGETS_DIR;
  ASSERT_TRUE(fs::exists(fs::path(KBC_QT_GUI_DIR) / "QImage")) << KBC_QT_GUI_DIR;
  ASSERT_TRUE(Tree().count("platform/msg.h"));
  ASSERT_TRUE(Tree().count("device/hiddev.h"));
  // The checks below see through project headers: a widget file is caught through its header.
  EXPECT_NE(ForbiddenChain("shell/workspace.h", IsWidgetsHeader), "");
}

TEST(Structure, NoIncludeCycleBetweenFiles) {
  std::map<std::string, std::set<std::string>> graph;
  for (const auto& [file, incs] : Tree())
    for (const Include& inc : incs)
      if (auto to = ProjectFile(inc)) graph[file].insert(*to);
  EXPECT_EQ(FindCycle(graph), "");
}

// A unit is a header with its source; x.cpp including y.h while y.cpp includes x.h ties the two together.
TEST(Structure, NoCycleBetweenUnitsOfDeviceAndShell) {
  for (const std::string folder : {"device", "shell"}) {
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& [file, incs] : Tree()) {
      if (Folder(file) != folder) continue;
      for (const Include& inc : incs)
        if (auto to = ProjectFile(inc); to && Folder(*to) == folder && Unit(*to) != Unit(file))
          graph[Unit(file)].insert(Unit(*to));
    }
    EXPECT_EQ(FindCycle(graph), "") << folder;
  }
}

TEST(Structure, LibrariesReachOnlyTheQtTheyMayUse) {
  const std::set<std::string> guiStems = PlatformStems("gui_stems");
  const std::set<std::string> uiStems = PlatformStems("ui_stems");
  ASSERT_FALSE(guiStems.empty());
  ASSERT_FALSE(uiStems.empty());
  auto stem = [](const std::string& file) { return fs::path(file).stem().string(); };
  auto widgetsOrGui = [](const Include& inc) { return IsWidgetsHeader(inc) || IsGuiHeader(inc); };
  struct Rule {
    const char* what;
    std::function<bool(const std::string& file)> covers;
    std::function<bool(const Include&)> forbidden;
  } rules[] = {
      {"foundation, device and sim without Widgets",
       [](const std::string& f) { return Folder(f) == "foundation" || Folder(f) == "device" || Folder(f) == "sim"; },
       IsWidgetsHeader},
      {"platform_gui without Widgets",
       [&](const std::string& f) { return Folder(f) == "platform" && guiStems.count(stem(f)); }, IsWidgetsHeader},
      {"platform_core without Gui or Widgets",
       [&](const std::string& f) {
         return Folder(f) == "platform" && !guiStems.count(stem(f)) && !uiStems.count(stem(f));
       },
       widgetsOrGui},
      {"the keyboard switch without Widgets", [](const std::string& f) { return Unit(f) == "shell/kbswitch"; },
       IsWidgetsHeader},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.what);
    int covered = 0;
    for (const auto& [file, incs] : Tree()) {
      if (!r.covers(file)) continue;
      ++covered;
      EXPECT_EQ(ForbiddenChain(file, r.forbidden), "") << file;
    }
    EXPECT_GT(covered, 0);
  }
}

TEST(Structure, MessageHeaderHasNoQt) { EXPECT_EQ(ForbiddenChain("platform/msg.h", IsAnyQtHeader), ""); }

}  // namespace

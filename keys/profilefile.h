#pragma once
// Profile exchange files (".zyf"): one profile of a keyboard model with the macros its keys play, so
// that a key and lighting set-up can travel to another computer. Logic only: the key page adds the file
// dialogs and the message box.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/macro.h"
#include "foundation/profile.h"

inline constexpr int kProfileFileMacroSlots = 10;

#pragma pack(push, 1)
struct PROFILEFILE {
  uint32_t dwPid;  // product id of the model; only its low 16 bits are compared on import
  PROFILE Profile;
  MACRO Macros[kProfileFileMacroSlots];  // in order of first use, unused slots zero
};
#pragma pack(pop)
static_assert(sizeof(PROFILEFILE) == 24240);
static_assert(offsetof(PROFILEFILE, Profile) == 4);
static_assert(offsetof(PROFILEFILE, Macros) == 15900);

// Calls fn(layer, key, KEYINFO&) for every key of the four layers, layer by layer and key by key.
template <typename Profile, typename Fn>
void ForEachProfileKey(Profile& p, Fn&& fn) {
  for (int l = 0; l < kLayerCount; ++l)
    for (int k = 0; k < kKeyCount; ++k) fn(l, k, p.KeyInfo[l][k]);
}

// Every key of the four layers that plays macro oldId plays newId afterwards.
void ReplaceMacroId(PROFILE* p, uint32_t oldId, uint32_t newId);

// The image of profile p for product id pid: the profile as it is and, in order of first use, the macros of
// g_lstMacro that its keys play. Returns how many further macros did not fit in the ten slots (their keys
// keep their ids). A macro id without a record in g_lstMacro is skipped.
int BuildProfileFile(const PROFILE& p, uint32_t pid, PROFILEFILE* out);

// Writes the image through a temporary file, so that a failed write keeps what was there.
bool WriteProfileFile(const std::filesystem::path& path, const PROFILEFILE& image);

// The checks of an import, in the order they run; each but kOk refuses the file.
enum class ProfileFileCheck {
  kOk,
  kOpenFailed,   // "Open profile failed"
  kBadSize,      // "Not a valid profile"
  kReadFailed,   // "Open profile failed."
  kNotAProfile,  // "This is not a valid profile"
  kOtherModel,   // built-in text of a file of another keyboard model
};
ProfileFileCheck ReadProfileFile(const std::filesystem::path& path, uint32_t curPid, PROFILEFILE* out);
// The message shown for a refused file (empty for kOk).
std::u16string ProfileFileMessage(ProfileFileCheck check);
inline constexpr char16_t kCreateProfileFailed[] = u"Create profile failed.";

// What an import added: the profile (not made current, the store not saved) and the macros its keys play.
struct ProfileImport {
  PROFILE* pProfile = nullptr;
  std::vector<MACRO*> macros;
};
// Adds a checked image to g_lstProfile and g_lstMacro. Every record goes through the stores' sanitisers;
// each macro a key names gets a new id (the keys follow it); a key naming a macro that the file does not
// carry gets the description's function of that key back, so that it never plays an unrelated macro.
// Key positions (matrix, LED and music index) are the description's. The profile gets a new id and the
// title (cut to 19 units) as its name.
ProfileImport ImportProfileFile(PROFILEFILE& image, const std::u16string& title);

// File title for a path: its name without folder and extension.
std::u16string FileTitleOf(const std::filesystem::path& path);

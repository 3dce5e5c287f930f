/*
 * Moves one profile together with its macros between the stores and an exchange file. For export,
 * BuildProfileFile fills a PROFILEFILE image in memory and WriteProfileFile puts it on disk. For
 * import, ReadProfileFile must return kOk before ImportProfileFile gets the image, which it
 * changes in place while giving out new ids. The walks over the keys run in the same layer and key
 * order, so the first use of a macro decides its slot and its turn on import.
 */
#include "keys/profilefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/config.h"
#include "foundation/log.h"
#include "platform/text.h"

// Changes the keys alone; the macro record itself keeps its id. A null profile is ignored.
void ReplaceMacroId(PROFILE* p, uint32_t oldId, uint32_t newId) {
  if (!p) return;
  ForEachProfileKey(*p, [&](int, int, KEYINFO& ki) {
    if (KeyFuncType(ki.dwFunc) == kKeyFuncMacro && KeyMacroId(ki) == oldId) SetKeyMacroId(ki, newId);
  });
}

int BuildProfileFile(const PROFILE& p, uint32_t pid, PROFILEFILE* out) {
  // Clearing the whole image first leaves unused macro slots zero, so no stale memory reaches the
  // file.
  std::memset(out, 0, sizeof *out);
  out->dwPid = pid;
  std::memcpy(&out->Profile, &p, sizeof p);
  int used = 0;
  std::vector<uint32_t> dropped;
  ForEachProfileKey(p, [&](int, int, const KEYINFO& ki) {
    if (KeyFuncType(ki.dwFunc) != kKeyFuncMacro) return;
    const uint32_t id = KeyMacroId(ki);
    const MACRO* m = id ? FindMacro(id) : nullptr;
    if (!m) return;
    // A macro played by several keys takes one slot, since an id already stored ends the work for
    // this key.
    for (int s = 0; s < used; ++s)
      if (out->Macros[s].dwID == id) return;
    if (used < kProfileFileMacroSlots) {
      std::memcpy(&out->Macros[used++], m, sizeof *m);
    } else if (std::find(dropped.begin(), dropped.end(), id) == dropped.end()) {
      // Ids are remembered once, so the result counts macros and not keys: with eleven different
      // macros, the last one played by three keys, the function returns 1.
      dropped.push_back(id);
    }
  });
  return int(dropped.size());
}

bool WriteProfileFile(const std::filesystem::path& path, const PROFILEFILE& image) {
  recstore::AtomicFile file;
  int err = 0;
  // The steps stop at the first failure, and Commit comes last, so an incomplete image never
  // replaces the target.
  if (!file.Create(path, &err) || !file.Write(&image, sizeof image, &err) || !file.Commit(&err)) {
    LOG("ExportProfile: %s, error=%d", path.string().c_str(), err);
    return false;
  }
  return true;
}

// Fills out before the content is checked, so the image may be used only when the result is kOk.
ProfileFileCheck ReadProfileFile(const std::filesystem::path& path, uint32_t curPid, PROFILEFILE* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ProfileFileCheck::kOpenFailed;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // The size must match exactly, which also catches a failed lseek, as that returns -1.
  if (size != off_t(sizeof *out)) return ProfileFileCheck::kBadSize;
  if (::lseek(fd, 0, SEEK_SET) != 0) return ProfileFileCheck::kReadFailed;
  auto* dst = reinterpret_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < sizeof *out) {
    const ssize_t n = ::read(fd, dst + got, sizeof *out - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes here means the file became shorter after its size was taken; without this exit
    // the loop would never end.
    if (n <= 0) return ProfileFileCheck::kReadFailed;
    got += size_t(n);
  }
  if (out->Profile.dwMagicNumber != kProfileMagic || out->Profile.dwID == 0) return ProfileFileCheck::kNotAProfile;
  // Product ids 0x00011234 and 0x00001234 match, because the upper halves are masked off.
  if ((out->dwPid & 0xFFFF) != (curPid & 0xFFFF)) return ProfileFileCheck::kOtherModel;
  return ProfileFileCheck::kOk;
}

std::u16string ProfileFileMessage(ProfileFileCheck check) {
  switch (check) {
    case ProfileFileCheck::kOk: return {};
    case ProfileFileCheck::kOpenFailed: return u"Open profile failed";
    case ProfileFileCheck::kBadSize: return u"Not a valid profile";
    case ProfileFileCheck::kReadFailed: return u"Open profile failed.";
    case ProfileFileCheck::kNotAProfile: return u"This is not a valid profile";
    case ProfileFileCheck::kOtherModel: return u"\u8be5\u914d\u7f6e\u4e0e\u5f53\u524d\u952e\u76d8\u4e0d\u5339\u914d";
  }
  return {};
}

namespace {

// Position fields of a key belong to the model, not to the file.
void TakeKeyPosition(KEYINFO& ki, const KEYINFO& def) {
  ki.byMatrix = def.byMatrix;
  ki.byLed = def.byLed;
  // A macro key keeps the file's byRGB; keys of other types take the model's value.
  if (KeyFuncType(ki.dwFunc) != kKeyFuncMacro) ki.byRGB = def.byRGB;
  if (ki.byMode > 3) ki.byMode = 0;
}

}  // namespace

ProfileImport ImportProfileFile(PROFILEFILE& image, const std::u16string& title) {
  ProfileImport result;
  PROFILE& p = image.Profile;
  SanitizeProfile(&p);

  // Macros in order of first use; each slot once. Ids still to be given out are remembered so that two
  // slots never get the same new id and no new id equals a slot's old one still waiting.
  bool taken[kProfileFileMacroSlots] = {};
  std::vector<uint32_t> newIds;
  auto inUse = [&](uint32_t id) {
    if (std::find(newIds.begin(), newIds.end(), id) != newIds.end()) return true;
    for (int s = 0; s < kProfileFileMacroSlots; ++s)
      if (!taken[s] && image.Macros[s].dwID == id) return true;
    return false;
  };
  std::vector<uint32_t> oldIds;  // old id -> index into newIds
  ForEachProfileKey(p, [&](int l, int k, KEYINFO& ki) {
    TakeKeyPosition(ki, gVar.KeyInfo[l][k]);
    if (KeyFuncType(ki.dwFunc) != kKeyFuncMacro) return;
    const uint32_t id = KeyMacroId(ki);
    if (id == 0) {
      ki = gVar.KeyInfo[l][k];
      return;
    }
    // The first key naming a macro has already claimed its slot and changed the slot's id, so
    // later keys must find the new id through this list. If two keys name 7 and the first was
    // given 50, the second gets 50 here too.
    for (size_t i = 0; i < oldIds.size(); ++i)
      if (oldIds[i] == id) {
        SetKeyMacroId(ki, newIds[i]);
        return;
      }
    int slot = -1;
    for (int s = 0; s < kProfileFileMacroSlots && slot < 0; ++s)
      if (!taken[s] && image.Macros[s].dwID == id && image.Macros[s].dwMagicNumber == kMacroMagic) slot = s;
    if (slot < 0) {
      ki = gVar.KeyInfo[l][k];
      return;
    }
    // Claiming the slot before MakeRecordId runs takes its old id out of the inUse test. With
    // slots holding 7 and 9, the new id for the first may not be 9 while that slot still waits.
    taken[slot] = true;
    MACRO& m = image.Macros[slot];
    SanitizeMacro(&m);
    const uint32_t newId = MakeRecordId(inUse);
    m.dwID = newId;
    oldIds.push_back(id);
    newIds.push_back(newId);
    SetKeyMacroId(ki, newId);
    // The result holds pointers from FindMacro rather than addresses inside the caller's image.
    if (AddMacro(&m)) result.macros.push_back(FindMacro(newId));
  });

  // Made after the key walk, so the profile's id also differs from the new macro ids and from
  // those of unclaimed slots.
  p.dwID = MakeRecordId(inUse);
  std::memset(p.szName, 0, sizeof p.szName);
  // One unit less than the array is copied, so the zero fill above leaves a terminator.
  const size_t n = std::min<size_t>(title.size(), std::size(p.szName) - 1);
  std::copy_n(title.data(), n, p.szName);
  result.pProfile = AddProfile(&p);
  return result;
}

std::u16string FileTitleOf(const std::filesystem::path& path) {
  return plat::Utf8ToUtf16(path.stem().string());
}

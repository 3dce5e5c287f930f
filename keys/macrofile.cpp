/*
 * Reads and writes macro records on disk in two forms, a bit-rotated one and a plain one, builds
 * the paths of macro items and copies folder trees. Both readers go through ReadFileHead and pass
 * a complete record to SanitizeMacro before reporting success. Both writers go through WriteWhole.
 * The rotated form is recognised by its magic number once the rotation is undone.
 */
#include "keys/macrofile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/globals.h"
#include "foundation/helpers.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Bits pushed out at the top return at the bottom: 0x81 by 1 gives 0x03. For n = 0 the mask makes
// both shifts 0, which leaves the byte as it is.
uint8_t RotateLeft(uint8_t b, int n) { return uint8_t(b << n | b >> ((8 - n) & 7)); }

// Reads up to n bytes from the start of a regular file; the count read, or -1 with errno set.
ssize_t ReadFileHead(const fs::path& path, void* buf, size_t n) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  size_t got = 0;
  // read may deliver less than asked for, so the loop goes on until n bytes or the end of the
  // file; a shorter file gives a smaller count, not an error.
  while (got < n) {
    const ssize_t r = ::read(fd, static_cast<uint8_t*>(buf) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // close can overwrite errno, which the caller reads for the reason of the failure.
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  ::close(fd);
  return ssize_t(got);
}

bool WriteWhole(const fs::path& path, const void* data, size_t n, const char* who) {
  recstore::AtomicFile file;
  int err = 0;
  // The chain stops at the first failure, so Commit is reached only after the whole buffer was
  // written.
  if (!file.Create(path, &err) || !file.Write(data, n, &err) || !file.Commit(&err)) {
    LOG("%s: WriteFile err=0x%x, %s", who, unsigned(err), path.c_str());
    return false;
  }
  return true;
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet, as a copy target
  // usually does not.
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto ai = a.begin(), bi = b.begin();
  for (; bi != b.end(); ++ai, ++bi) {
    if (bi->empty()) continue;  // trailing separator
    // Whole components are compared, so /a/bc does not count as inside /a/b; equal paths do count
    // as inside.
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

fs::path MacroRootPath() { return g_szDataDir / "Mac"; }

bool IsSafeItemName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') return false;
  return true;
}

fs::path MacroItemPath(const fs::path& root, const std::vector<MacroPathPart>& chain) {
  if (chain.empty() || chain.size() > size_t(kMaxMacroDepth)) return {};
  fs::path path = root;
  for (const MacroPathPart& part : chain) {
    // A name with a slash could add levels or, as an absolute path, replace root in the /= below.
    // Folder Games with item Jump gives root/Games/Jump.mck.
    if (!IsSafeItemName(part.name)) return {};
    path /= plat::Utf16ToUtf8(part.name) + (part.folder ? "" : ".mck");
  }
  if (path.native().size() > kMaxMacroPath) return {};
  return path;
}

std::vector<uint8_t> ScrambleMacro(const MACRO& m) {
  MACRO copy;
  std::memcpy(&copy, &m, sizeof copy);
  // The flags are cleared in the copy only; WriteMacroFile clears them in the caller's record once
  // the write has succeeded.
  copy.dwFlags &= ~(kMacroFlagChanged | kMacroFlagNew);
  std::vector<uint8_t> out(sizeof copy);
  const auto* src = reinterpret_cast<const uint8_t*>(&copy);
  for (size_t i = 0; i < out.size(); ++i) out[i] = RotateLeft(src[i], kMacroFileRotation);
  return out;
}

bool UnscrambleMacro(MACRO* out, const uint8_t* bytes, size_t n) {
  if (n < sizeof *out) return false;
  auto* dst = reinterpret_cast<uint8_t*>(out);
  auto unrotate = [&](int r) {
    // Rotating left by 8 - r completes a full turn: r = 3 is undone by 5. Each try starts again
    // from bytes, so out must not overlap them.
    for (size_t i = 0; i < sizeof *out; ++i) dst[i] = RotateLeft(bytes[i], (8 - r) & 7);
  };
  unrotate(kMacroFileRotation);
  if (out->dwMagicNumber == kMacroMagic) return true;
  // The other rotations are tried in turn until the magic number appears. If none fits, out is
  // left decoded with the usual rotation.
  for (int r = 0; r < 8; ++r) {
    if (r == kMacroFileRotation) continue;
    unrotate(r);
    if (out->dwMagicNumber == kMacroMagic) return true;
  }
  unrotate(kMacroFileRotation);
  return false;
}

// err is set only for kOpenFailed and kShort; on kNotAMacro it keeps its old value, while out has
// already been overwritten.
MacroFileRead ReadMacroFile(const fs::path& path, MACRO* out, int* err) {
  uint8_t buf[kMacroFileSize];
  const ssize_t n = ReadFileHead(path, buf, sizeof buf);
  if (n < 0) {
    if (err) *err = errno;
    return MacroFileRead::kOpenFailed;
  }
  if (size_t(n) < sizeof buf) {
    if (err) *err = EIO;
    return MacroFileRead::kShort;
  }
  if (!UnscrambleMacro(out, buf, sizeof buf)) return MacroFileRead::kNotAMacro;
  SanitizeMacro(out);
  return MacroFileRead::kOk;
}

bool WriteMacroFile(const fs::path& path, MACRO* m) {
  const std::vector<uint8_t> bytes = ScrambleMacro(*m);
  if (!WriteWhole(path, bytes.data(), bytes.size(), "Flush_Dirty_Macro")) return false;
  m->dwFlags &= ~(kMacroFlagChanged | kMacroFlagNew);
  return true;
}

// Reads straight into out, so a short file leaves it partly overwritten.
ZymRead ReadZymFile(const fs::path& path, MACRO* out) {
  const ssize_t n = ReadFileHead(path, out, sizeof *out);
  if (n < 0) return ZymRead::kOpenFailed;
  if (size_t(n) < sizeof *out) return ZymRead::kShort;
  SanitizeMacro(out);
  return ZymRead::kOk;
}

bool WriteZymFile(const fs::path& path, const MACRO& m) { return WriteWhole(path, &m, sizeof m, "ExportZym"); }

int CopyFolderTree(const fs::path& source, const fs::path& target) {
  if (source.native().size() >= 257 || source.empty()) return -1;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) return -1;
  fs::path src = source;
  // A path ending in a slash has an empty filename; without this step the tree's own folder name
  // would be missing from dest.
  if (!src.has_filename()) src = src.parent_path();
  const fs::path dest = target / src.filename();
  // Otherwise the walk could come upon the files it has just copied and copy them again, one level
  // deeper.
  if (IsInside(dest, src)) {
    LOG("CopyFolderTree: %s lies inside %s", dest.c_str(), src.c_str());
    return -1;
  }
  int copied = 0;
  fs::recursive_directory_iterator it(src, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string name = e.path().filename().string();
    // The status of the entry itself is asked for, so that links are seen as links and skipped
    // below.
    const fs::file_status st = e.symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      // Folders starting with a dot or a dollar sign are not entered; files with such names are
      // still copied.
      if (!name.empty() && (name[0] == '.' || name[0] == '$')) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    // For src /m/A, the file /m/A/x/y.mck goes to x/y.mck under dest. An error here or in the walk
    // ends the copy, and the count so far is returned.
    const fs::path rel = fs::relative(e.path(), src, ec);
    if (ec) break;
    copied += MyCopyFile(e.path(), dest / rel);
  }
  return copied;
}

#pragma once
// Macro files on disk: the scrambled ".mck" file of every saved macro under the "Mac" folder of the data
// folder (macro folders are sub-folders there), the plain ".zym" exchange file, safe names for both, and
// the folder copies of the import and export. Logic only: the macro page adds dialogs and messages.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/macro.h"

inline constexpr size_t kMacroFileSize = sizeof(MACRO);
// Bit positions each byte of a ".mck" file is rotated left by; the reader also accepts any other rotation
// whose result carries the macro magic.
inline constexpr int kMacroFileRotation = 3;
inline constexpr size_t kMaxMacroPath = 259;
inline constexpr int kMaxMacroDepth = 20;

// g_szDataDir / "Mac".
std::filesystem::path MacroRootPath();

// A name the user or a file gave that may become one component of a path under Mac: not empty, not "." or
// "..", no separator, NUL or control character.
bool IsSafeItemName(std::u16string_view name);

// One list item on the way from the root to an item: its text and whether it is a folder.
struct MacroPathPart {
  std::u16string name;
  bool folder;
};
// The path of an item from its outermost ancestor to itself: root / folder ... / name.mck for a macro.
// Empty when a name is not safe, the chain is empty or deeper than 20, or the path is longer than 259.
std::filesystem::path MacroItemPath(const std::filesystem::path& root, const std::vector<MacroPathPart>& chain);

// The 834 bytes of a ".mck" file: the record with its change marks cleared, every byte rotated.
std::vector<uint8_t> ScrambleMacro(const MACRO& m);
// The record of a ".mck" file's bytes; false when no rotation gives the macro magic (out is then the
// bytes rotated back by kMacroFileRotation).
bool UnscrambleMacro(MACRO* out, const uint8_t* bytes, size_t n);

enum class MacroFileRead { kOk, kOpenFailed, kShort, kNotAMacro };
// Reads a ".mck" file; err receives errno for kOpenFailed and kShort.
MacroFileRead ReadMacroFile(const std::filesystem::path& path, MACRO* out, int* err = nullptr);
// Writes the record scrambled through a temporary file (folders made as needed); clears the record's change
// marks on success. A failure is logged and keeps what was there.
bool WriteMacroFile(const std::filesystem::path& path, MACRO* m);

// ".zym": the record as it is. Files shorter than 834 bytes are refused; the record read is sanitised.
enum class ZymRead { kOk, kOpenFailed, kShort };
ZymRead ReadZymFile(const std::filesystem::path& path, MACRO* out);
bool WriteZymFile(const std::filesystem::path& path, const MACRO& m);

// Copies the folder source with everything in it to target / source's last name. Sub-folders whose names
// begin with "." or "$" and symbolic links are skipped, existing files are kept, and nothing is copied when
// the target lies inside the source or the source path is 257 characters or longer. Returns the number of
// files copied, or -1 when nothing could be copied.
int CopyFolderTree(const std::filesystem::path& source, const std::filesystem::path& target);

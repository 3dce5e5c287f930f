#include "foundation/helpers.h"

#include <QByteArray>
#include <QFile>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "foundation/config.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace fs = std::filesystem;

namespace {

bool IsFolder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

std::string Hex4(int pid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(pid) & 0xFFFFu);
  return buf;
}

QString ToQPath(const fs::path& p) { return QFile::decodeName(QByteArray(p.c_str())); }

}  // namespace

int MakeSureFolderExist(const fs::path& path) {
  // A folder path ends in '/', so its last name is empty and parent_path() keeps every folder.
  const fs::path folders = path.parent_path();
  fs::path cur;
  for (const fs::path& part : folders) {
    cur /= part;
    if (part == cur.root_path() || part.empty() || IsFolder(cur)) continue;
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    const int err = errno;
    if (err == EEXIST && IsFolder(cur)) continue;  // made by someone else meanwhile
    LOG("MakeSureFolderExist: create dir %s, err=0x%x", cur.c_str(), unsigned(err));
    return 0;
  }
  return 1;
}

int MyCreateFile(const fs::path& path) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0644);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == ENOENT) {
    if (!MakeSureFolderExist(path)) return kInvalidFile;
    fd = ::open(path.c_str(), kFlags, 0644);
    return fd >= 0 ? fd : kInvalidFile;
  }
  LOG("MyCreateFile: %s, error=0x%x", path.c_str(), unsigned(err));
  return kInvalidFile;
}

int MyCopyFile(const fs::path& source, const fs::path& target) {
  if (source.empty() || target.empty()) return 0;
  std::error_code ec;
  if (fs::copy_file(source, target, fs::copy_options::none, ec)) return 1;
  // "Path not found" is a missing folder of the target while the source is there.
  const fs::path targetFolder = target.parent_path();
  if (ec == std::errc::no_such_file_or_directory && IsFile(source) && !targetFolder.empty() && !IsFolder(targetFolder)) {
    if (!MakeSureFolderExist(target)) return 0;
    ec.clear();
    return fs::copy_file(source, target, fs::copy_options::none, ec) ? 1 : 0;
  }
  LOG("MyCopyFile: %s, error=0x%x", source.c_str(), unsigned(ec.value()));
  return 0;
}

int MsgBoxInfo(const void*, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::u16string text = plat::Utf8ToUtf16(buf);
  constexpr size_t kMax = 259;
  if (text.size() > kMax) {
    size_t n = kMax;
    if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // never half a surrogate pair
    text.resize(n);
  }
  return plat::SystemMessageBox(text, u"Info", plat::MB_OK | plat::MB_ICONINFO);
}

int IsUserAdmin() { return ::geteuid() == 0 ? 1 : 0; }

void RunAsAdmin(const fs::path& program) {
  LOG("RunAsAdmin: no elevated relaunch on this system, %s not started", program.c_str());
}

QRect FitTextBlock(int textWidth, int textHeight, const QRect& rc, bool* singleLine) {
  if (singleLine) *singleLine = false;
  if (rc.width() <= 0) return QRect();
  if (rc.width() >= textWidth) {
    if (singleLine) *singleLine = true;
    return rc;
  }
  const long long lines = (static_cast<long long>(textWidth) + rc.width() - 1) / rc.width();
  const long long block = lines * textHeight;
  const int half = static_cast<int>((block - rc.height()) / 2);  // negative: shrink
  return rc.adjusted(0, -half, 0, half);
}

void FitTextToRect(QPainter& painter, const std::u16string& text, const QRect& rc) {
  const QString s = QString::fromStdU16String(text);
  const QFontMetrics fm = painter.fontMetrics();
  bool single = false;
  QRect r = FitTextBlock(fm.horizontalAdvance(s), fm.height(), rc, &single);
  if (r.isNull()) return;
  const unsigned format = single ? (plat::DT_LEFT | plat::DT_VCENTER | plat::DT_SINGLELINE | plat::DT_END_ELLIPSIS |
                                    plat::DT_NOCLIP)
                                 : (plat::DT_LEFT | plat::DT_WORDBREAK | plat::DT_END_ELLIPSIS | plat::DT_NOCLIP);
  plat::DrawText(painter, s, r, format);
}

QImage CropBitmap(const QImage& image, int left, int top, int right, int bottom) {
  if (image.isNull()) return QImage();
  const QRect area(left, top, right - left, bottom - top);
  if (area.width() <= 0 || area.height() <= 0 || !image.rect().contains(area)) return QImage();
  return image.copy(area);
}

int GetEncoderClsid() { return int(QImageWriter::supportedImageFormats().indexOf("png")); }

int SavePng(const QImage& image, const fs::path& path) {
  if (image.isNull() || GetEncoderClsid() < 0) return 0;
  QSaveFile file(ToQPath(path));
  if (!file.open(QIODevice::WriteOnly)) return 0;
  QImageWriter writer(&file, "png");
  if (!writer.write(image)) {
    file.cancelWriting();
    return 0;
  }
  return file.commit() ? 1 : 0;
}

fs::path GetScreenImgPath(int index) {
  return g_szDataDir / Hex4(gVar.nCurPID) / ("screen_img" + std::to_string(index) + ".png");
}

int FindKeyByVk(int vk, int* row) {
  if (vk == 0) return -1;
  const uint8_t bit = ModifierBitOfVk(uint32_t(vk));
  for (int i = 0; i < kKeyCount; ++i) {
    const KEYINFO& k = gVar.KeyInfo[0][i];
    if (k.dwFunc == 0) return -1;
    const bool match = k.byModifier ? (bit & k.byModifier) != 0 : k.byKey == vk;
    if (match) {
      if (row) *row = i;
      return k.byMatrix;
    }
  }
  return -1;
}

int GetKeySlotByVk(int vk) {
  int row = -1;
  return FindKeyByVk(vk, &row) < 0 ? -1 : row;
}

namespace {

// The ET folders hold "stream_h.txt" in place of "stream_unit.txt".
fs::path EtName(const fs::path& name) {
  if (plat::EqualsNoCaseAscii(name.filename().string(), std::string_view("stream_unit.txt"))) return "stream_h.txt";
  return name;
}

fs::path FirstExisting(std::initializer_list<fs::path> candidates) {
  for (const fs::path& p : candidates)
    if (IsFile(p)) return p;
  return fs::path();
}

fs::path DevFolder(int pid) { return g_szAppDir / "Dev" / Hex4(pid); }
fs::path LayoutFolder(const char* kind) { return g_szAppDir / kind / std::to_string(unsigned(gVar.nKbLayout)); }

}  // namespace

fs::path FindEffectScript(const fs::path& name) {
  const fs::path et = EtName(name);
  fs::path p = FirstExisting({DevFolder(gVar.nCurPID) / "Cartoon" / name, DevFolder(gVar.nCurPID) / "ET" / et});
  if (!p.empty()) return p;
  if (gVar.nKbImgUse != 0) {
    p = FirstExisting({DevFolder(gVar.nKbImgUse) / "Cartoon" / name, DevFolder(gVar.nKbImgUse) / "ET" / et});
    if (!p.empty()) return p;
  }
  return FirstExisting({LayoutFolder("Cartoon") / name, LayoutFolder("ET") / et});
}

fs::path FindEtFile(const fs::path& name) {
  fs::path p = DevFolder(gVar.nCurPID) / "ET" / name;
  if (IsFile(p)) return p;
  if (gVar.nKbImgUse != 0) {
    p = DevFolder(gVar.nKbImgUse) / "ET" / name;
    if (IsFile(p)) return p;
    const int layout = plat::GetPrivateProfileInt(u"OPT", u"KbLayout", 255, DevFolder(gVar.nKbImgUse) / "KB.ini");
    if (layout != 255) return g_szAppDir / "ET" / std::to_string(layout) / name;
  }
  p = LayoutFolder("ET") / name;
  return IsFile(p) ? p : fs::path();
}

#pragma once
// Keyboard description: reads Dev/<PID as %04X>/KB.ini into the keyboard part of gVar.
#include <filesystem>

#include "foundation/keyinfo.h"

namespace plat {
class IniFile;
}
struct DEVNODE;

// Path of a product id's description: g_szAppDir / "Dev" / "%04X" / "KB.ini".
std::filesystem::path KbIniPath(int pid);

// Fills the keyboard part of gVar from the product id's KB.ini. node may be null (treated as all 0).
void InitKBSeting(int pid, const DEVNODE* node);

// Layers 1..3: rows K1..K132 of `section` into layer[0..131]; returns the rows set.
int ReadLayerKeys(KEYINFO* layer, const plat::IniFile& ini, const char16_t* section);

// Warns once about two layer-0 rows sharing a matrix (else a music) index.
void CheckKeyIndexDup();

// GaoshouKey%d / GaoshouKeyColor%d rows and clrGaoshou.
void ReadGaoshouKeys(const plat::IniFile& ini);

// A stand-in for the host's executable (its file is named orka): prints "EXEDIR" as the
// module reports it, in UTF-8.
#include <cstdio>
#include <string>

#include "drawing/Drawing.h"
#include "host/OrkaDatabase.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/SessionVarPoll.h"

namespace {
// Encodes each wchar_t unit from its value alone into one to four UTF-8 bytes. For example, 0xE9
// is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9.
std::string utf8(const OdString& text) {
  std::string out;
  for (wchar_t c : text.str()) {
    const auto u = static_cast<unsigned long>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}
}  // namespace

int main() {
  // The runtime and the system variables are set up before any drawing exists, and they are torn
  // down in reverse order at the end.
  odrxInitialize();
  InitializeSystemVariables();
  {
    // The inner block releases the drawing and the value buffers before the variables and the
    // runtime are uninitialised.
    OrkaDbDatabasePtr db = OrkaDbDatabase::createObject();
    // A null environment is enough, because reading EXEDIR only needs the default store attached
    // to this drawing.
    IOrkaSessionVarPoll::InitializeDefaultPoll(db, nullptr);
    OdRxDictionaryPtr sysvars = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
    OdSysVarInfoPtr info = sysvars->getAt(L"EXEDIR");
    OdResBufPtr value = info->m_getter(db.get());
    std::printf("%s\n", utf8(value->getString()).c_str());
    IOrkaSessionVarPoll::InitializeDefaultPoll(nullptr, nullptr);
  }
  UninitSystemVariables();
  odrxUninitialize();
  return 0;
}

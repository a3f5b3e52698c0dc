// A tiny host: start the drawing library, register the variables, point the registry
// store at a profile in the given hive, read a variable by name and set another, and say
// what the second one means.
#include <cstdio>

#include "drawing/Drawing.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Meanings.h"
#include "sysvars/RegVarPoll.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  odrxInitialize();
  sysvars::setHivePath(argv[1]);
  InitializeSystemVariables();
  IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Default");

  OdResBufPtr gripSize = odDbGetSysVar(nullptr, L"GRIPSIZE");
  OdResBufPtr osmode = OdResBuf::newRb(OdResBufCode::kRtInt32);
  osmode->setInt32(4133 + 1);
  odDbSetSysVar(nullptr, L"OSMODE", osmode.get());
  std::printf("GRIPSIZE %d OSMODE %d\n", gripSize->getInt16(),
              odDbGetSysVar(nullptr, L"OSMODE")->getInt32());
  const sysvars::VariableMeaning* meaning = sysvars::findMeaning("osmode");
  if (!meaning || meaning->bitCount == 0) return 1;
  std::printf("%s %s, bit %d %s\n", meaning->name, meaning->category, meaning->bits[0].value,
              meaning->bits[0].word);

  UninitSystemVariables();
  odrxUninitialize();
  return 0;
}

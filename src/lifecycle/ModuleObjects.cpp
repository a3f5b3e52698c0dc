// Every module-level object whose construction order matters, defined here in that
// order: C++ orders static initialisation only within one file. Destruction runs in
// reverse when the module unloads.
//
// The name constants form one contiguous block between the two marks, each string
// record directly followed by its constant. This file is compiled without top-level
// reordering, and the block lives in a section of its own, so the objects sit in
// definition order with nothing between them (and sanitizers add no padding there).
#include <cstring>
#include <cwchar>

#include "drawing/OdString.h"
#include "host/RkString.h"
#include "registry/Reactors.h"
#include "registry/RegVarPoll.h"
#include "session/COrkaSessionVarPoll.h"
#include "sysvars/NameConstants.h"

// The explicit alignment stops the compiler from over-aligning larger objects, which
// would leave gaps.
#if defined(__GNUC__) && !defined(_WIN32)
#define SYSVARS_NAME_BLOCK __attribute__((section("sysvars_names"), aligned(alignof(void*))))
#elif defined(__GNUC__)
#define SYSVARS_NAME_BLOCK __attribute__((section(".data$sysvars_names"), aligned(alignof(void*))))
#else
#define SYSVARS_NAME_BLOCK
#endif

namespace {
// Kept out of line so the record is filled at load, just before its constant is built.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
OdStringData
nameRecord(const OdChar* wide, const char* narrow) {
  return OdStringData{1, static_cast<int>(std::strlen(narrow)), 0, wide, narrow};
}
}  // namespace

// -- Registry store, its name-reactor table and built-in reactor, in this order.
COrkaRegVarPoll gOrkaRegistrySysvarPoll;
RegSysvarReactorTable gRegSysvarReactorTable;
CRegSysvarReactor gRegSysvarReactor;

// -- Default session store.
COrkaSessionVarPoll gDefaultSessionVarPoll;

// -- Name constants.
SYSVARS_NAME_BLOCK const RkString k_QStartSysvarMark;

#define SYSVAR_NAME(Symbol, Text)                                                            \
  SYSVARS_NAME_BLOCK static OdStringData k_RK_##Symbol##_record = nameRecord(L##Text, Text); \
  SYSVARS_NAME_BLOCK const RkConstString k_RK_##Symbol(&k_RK_##Symbol##_record);
#include "sysvars/name_constants.def"

SYSVARS_NAME_BLOCK const RkString k_QEndSysvarMark;

// Fixed-size integer and character types shared by every drawing-library header.
#pragma once

#include <cstddef>
#include <cstdint>

using OdInt8 = std::int8_t;
using OdUInt8 = std::uint8_t;
using OdInt16 = std::int16_t;
using OdUInt16 = std::uint16_t;
using OdInt32 = std::int32_t;
using OdUInt32 = std::uint32_t;
using OdInt64 = std::int64_t;
using OdUInt64 = std::uint64_t;
using OdChar = wchar_t;

enum OdResult {
  eOk = 0,
  eNotImplementedYet,
  eNotThatKindOfClass,
  eInvalidInput,
  eNullPtr,
  eNullObjectId,
  eKeyNotFound,
  eWrongDatabase,
  eInvalidSysvarValue,
  eOutOfMemory,
  eNotInitializedYet,
  eIsWriteProtected,  // the value is held where it stands (an administrator's lock)
  eNotApplicable,     // the drawing keeps no such value
  eCantOpenFile,
  eBadDxfFile,  // the file is not DXF the reader understands
  eFileWriteError,
  eFileChanged,  // another program changed the file since it was read
};

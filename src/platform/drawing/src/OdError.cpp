/*
 * Gives OdError and its subclasses their text. description() returns the text given at
 * construction, or else a fixed phrase for the result code. The class-mismatch error names both
 * classes, and the system-variable error names the variable and, where it was built with limits,
 * the integer or floating-point range it refused.
 */
#include "drawing/OdError.h"

#include "drawing/RxObject.h"

namespace {
// Any code this switch does not list falls out of it to "unknown error".
const OdChar* codeText(OdResult code) {
  switch (code) {
    case eOk:
      return L"no error";
    case eNotImplementedYet:
      return L"not implemented";
    case eNotThatKindOfClass:
      return L"object of the wrong class";
    case eInvalidInput:
      return L"invalid input";
    case eNullPtr:
      return L"null pointer";
    case eNullObjectId:
      return L"null object id";
    case eKeyNotFound:
      return L"key not found";
    case eWrongDatabase:
      return L"object of another database";
    case eInvalidSysvarValue:
      return L"invalid system variable value";
    case eOutOfMemory:
      return L"out of memory";
    case eNotInitializedYet:
      return L"drawing library not initialised";
    case eIsWriteProtected:
      return L"write-protected";
    case eNotApplicable:
      return L"not kept in this drawing";
    case eCantOpenFile:
      return L"cannot open the file";
    case eBadDxfFile:
      return L"not a DXF file this library reads";
    case eFileWriteError:
      return L"cannot write the file";
    case eFileChanged:
      return L"the file changed since it was read";
  }
  return L"unknown error";
}
}  // namespace

OdError::OdError(OdResult code) : m_code(code) {}
OdError::OdError(OdResult code, const OdString& description)
    : m_code(code), m_description(description) {}
OdError::~OdError() = default;

// An empty description counts as none, so OdError(code, L"") reads the same as OdError(code).
OdString OdError::description() const {
  return m_description.isEmpty() ? OdString(codeText(m_code)) : m_description;
}

OdError_NotThatKindOfClass::OdError_NotThatKindOfClass(const OdRxClass* from, const OdRxClass* to)
    : OdError(eNotThatKindOfClass), m_from(from), m_to(to) {}

// A null class pointer prints as "(none)" instead of being dereferenced.
OdString OdError_NotThatKindOfClass::description() const {
  OdString text;
  text.format(L"object of class %ls is not a %ls", m_from ? m_from->name() : L"(none)",
              m_to ? m_to->name() : L"(none)");
  return text;
}

OdError_InvalidSysvarValue::OdError_InvalidSysvarValue(const OdString& name)
    : OdError(eInvalidSysvarValue), m_name(name) {}

// The int limits are also stored in the double fields. For this kind, description() prints only
// the int fields.
OdError_InvalidSysvarValue::OdError_InvalidSysvarValue(const OdString& name, int limmin, int limmax)
    : OdError(eInvalidSysvarValue),
      m_name(name),
      m_bounds(Bounds::kInt),
      m_intMin(limmin),
      m_intMax(limmax),
      m_dblMin(limmin),
      m_dblMax(limmax) {}

OdError_InvalidSysvarValue::OdError_InvalidSysvarValue(const OdString& name, double limmin,
                                                       double limmax)
    : OdError(eInvalidSysvarValue),
      m_name(name),
      m_bounds(Bounds::kDouble),
      m_dblMin(limmin),
      m_dblMax(limmax) {}

// Each bounds kind chosen by the constructor picks its own wording. %.17g prints enough digits to
// give back the exact double, e.g. 0.1 prints as 0.10000000000000001.
OdString OdError_InvalidSysvarValue::description() const {
  OdString text;
  switch (m_bounds) {
    case Bounds::kNone:
      text.format(L"%ls: value refused", m_name.c_str());
      break;
    case Bounds::kInt:
      text.format(L"%ls: value out of range %d..%d", m_name.c_str(), m_intMin, m_intMax);
      break;
    case Bounds::kDouble:
      text.format(L"%ls: value out of range %.17g..%.17g", m_name.c_str(), m_dblMin, m_dblMax);
      break;
  }
  return text;
}

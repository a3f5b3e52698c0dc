// Errors the drawing library raises, carried as exceptions.
#pragma once

#include "drawing/DrawingExport.h"
#include "drawing/OdString.h"
#include "drawing/OdTypes.h"

class OdRxClass;

class DRAWING_API OdError {
 public:
  explicit OdError(OdResult code);
  OdError(OdResult code, const OdString& description);
  virtual ~OdError();
  OdResult code() const { return m_code; }
  // A readable sentence for people, e.g. for a command line.
  virtual OdString description() const;

 private:
  OdResult m_code;
  OdString m_description;
};

class DRAWING_API OdError_NotThatKindOfClass : public OdError {
 public:
  OdError_NotThatKindOfClass(const OdRxClass* from, const OdRxClass* to);
  const OdRxClass* fromClass() const { return m_from; }
  const OdRxClass* toClass() const { return m_to; }
  OdString description() const override;

 private:
  const OdRxClass* m_from;
  const OdRxClass* m_to;
};

// A refused system-variable value: the variable's name and, where the refusal is a
// range, the inclusive bounds in integer or real form.
class DRAWING_API OdError_InvalidSysvarValue : public OdError {
 public:
  enum class Bounds { kNone, kInt, kDouble };

  explicit OdError_InvalidSysvarValue(const OdString& name);
  OdError_InvalidSysvarValue(const OdString& name, int limmin, int limmax);
  OdError_InvalidSysvarValue(const OdString& name, double limmin, double limmax);

  const OdString& name() const { return m_name; }
  Bounds boundsKind() const { return m_bounds; }
  int limminInt() const { return m_intMin; }
  int limmaxInt() const { return m_intMax; }
  double limminDouble() const { return m_dblMin; }
  double limmaxDouble() const { return m_dblMax; }
  OdString description() const override;

 private:
  OdString m_name;
  Bounds m_bounds = Bounds::kNone;
  int m_intMin = 0;
  int m_intMax = 0;
  double m_dblMin = 0.0;
  double m_dblMax = 0.0;
};

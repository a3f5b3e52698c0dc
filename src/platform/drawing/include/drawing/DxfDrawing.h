// A drawing file in the DXF exchange format (ASCII or binary, AC1009 to AC1032) as the
// home of the drawing variables it holds. Reading stops after what the variables need:
// the HEADER section, and the active viewport's table entry once a viewport variable is
// asked for. Sets are kept as a list of byte-range patches; save() applies them all in
// one streaming copy, so every byte a set did not change stays as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drawing/DrawingExport.h"
#include "drawing/ResBuf.h"

// Where the format keeps a variable.
enum class DxfHome { kHeader, kViewport, kFile };

struct DxfVariable {
  const OdChar* name;  // the system variable
  DxfHome home;
  const char* dxfName;       // "$LTSCALE" in the HEADER; empty elsewhere
  int code;                  // group code of the value (the first one of a point)
  int dims;                  // 2 or 3 for a point, 0 for one value
  const char* since;         // the first version that keeps it, e.g. "AC1015"
  int resultType;            // as the type dictionary gives it
  const char* defaultValue;  // in the file's value form; empty where there is none
};

// Every drawing variable the format has a place for, in table order.
DRAWING_API const DxfVariable* dxfVariables(std::size_t& count);
DRAWING_API const DxfVariable* dxfVariable(const OdString& name);
// Whether a database with no drawing file has a value of the variable (kept in memory);
// it refuses every other drawing variable. Lets a caller that walks every variable ask
// once instead of meeting a refusal per variable.
DRAWING_API bool keptWithoutFile(const OdString& name);

// What an open checks of the HEADER: every tag, or (in an ASCII file) its frame (the
// version, where it starts and ends) and then each variable's own tags as it is asked for.
// A set reads the whole HEADER first: nothing is written into a file not understood.
enum class DxfRead { kWhole, kAsked };

class DRAWING_API DxfDrawing {
 public:
  // Opens the file and reads its HEADER. Throws OdError (eCantOpenFile, eBadDxfFile) whose
  // description names the file and, for a fault in the content, the line (or byte).
  static std::unique_ptr<DxfDrawing> open(const std::string& path, DxfRead read = DxfRead::kWhole);
  ~DxfDrawing();

  const std::string& path() const;
  const std::string& version() const;  // "AC1015"; "AC1009" when the header names none
  bool binary() const;

  // Whether the file holds the variable (a viewport variable reads the VPORT table).
  bool holds(const DxfVariable& variable);
  // The value, as a tagged value of the variable's type (object ids by name). Throws
  // OdError(eNotApplicable) naming the version when the file does not keep it.
  OdResBufPtr get(const DxfVariable& variable);
  // Checks the value against what the file can keep and queues it; the next get sees it.
  // Throws OdError_InvalidSysvarValue or OdError(eNotApplicable) and queues nothing.
  void set(const DxfVariable& variable, const OdResBuf& value);
  // The format's value for a new drawing, or null where it gives none.
  OdResBufPtr defaultValue(const DxfVariable& variable) const;
  // "HEADER $LTSCALE (group code 40), line 57" and the like.
  std::string location(const DxfVariable& variable);

  bool modified() const;
  // Writes the queued sets into the file: a copy beside it with only those bytes changed,
  // synced, then renamed over it with the owner and mode kept. Refused, the file left as
  // it is, when it changed since it was read. Throws OdError(eFileWriteError/eFileChanged).
  void save();
  // Drops the queued sets.
  void discard();

 private:
  DxfDrawing();
  struct Impl;
  std::unique_ptr<Impl> m;
};

// The tool as a host: it loads the module the way the CAD application does (drawing
// library and host started, variables registered, the registry store pointed at a
// profile, session stores for the process and the drawing, version variables set) and
// takes it down again in reverse.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "drawing/DbDatabase.h"
#include "drawing/OdString.h"
#include "host/OrkaDatabase.h"
#include "sysvars/Host.h"
#include "sysvars/Profile.h"
#include "sysvars/SessionVarPoll.h"

namespace tool {

// The profile used when neither --profile nor $SYSVARS_PROFILE names one.
constexpr const char* kDefaultProfile = "Software\\Orka\\Profiles\\Default";
// Where the host's profile manager keeps its profiles.
constexpr const char* kProfilesKey = "Software\\Orka\\Profiles";

// The profile key below HKEY_CURRENT_USER, however the user named it: a short name
// below Software\Orka\Profiles ("Laptop"), or the key with or without its root, with
// \ or / between the parts, or its \Config key as describe and import print it.
std::string profileKey(std::string key);
// The name a person knows a profile by: the short one below Software\Orka\Profiles,
// else the key.
std::string profileName(const std::string& key);
// Whether a profile is in the hive: a key with a Config key or values of its own.
// values: what its Config key holds. False when the hive cannot be read.
bool readProfile(const std::string& key, bool& exists, std::vector<sysvars::RegistryValue>& values);
// Only whether it is there: a Config key's values are not read.
bool readProfile(const std::string& key, bool& exists);
// The profile every host has, whether the hive holds it yet or not.
bool isDefaultProfile(const std::string& key);
// "no profile Laptop; profiles: Default, Home", as the hive holds them now.
std::string noProfileText(const std::string& key);
// The registry store's key of a profile: "<profile>\Config\".
OdString configKey(const std::string& profile);

struct HostOptions {
  std::string hive;         // empty: the module's default hive
  std::string profile;      // key path below HKEY_CURRENT_USER
  double dpi = 0;           // 0: the module's default (96)
  bool drawing = true;      // open a drawing; without one, drawing variables have no value
  std::string drawingFile;  // a DXF file the drawing is read from; empty: a drawing in memory
  // Check only the drawing's frame and the variables asked for, not every HEADER tag: for
  // commands that only read a few of them.
  bool drawingAsked = false;
  // Read without writing: what the start and the reads write (the version variables, the
  // defaults a first read writes back) stays uncommitted and is rolled back at the end.
  bool readOnly = false;
};

// Answers the session stores' questions about the running host.
class HostEnvironment : public IOrkaSessionVarEnv {
 public:
  HostEnvironment();
  OdString adjustModeMacro(OdDbDatabase*, const OdString& value) override { return value; }
  double applyCurrentAffinityMask(OdDbDatabase*, const double& value) override { return value; }
  double getRealValue(OdDbDatabase* database, const OdString& name) override;
  OdInt32 getIntValue(OdDbDatabase*, const OdString&) override { return 0; }
  void onSysvarWillChange(OdDbDatabase*, const OdString&) override {}
  void onSysvarChanged(OdDbDatabase*, const OdString&) override {}

 private:
  double m_startJulian;  // local time the drawing was opened, as a Julian date
};

class HostDrawings : public IOrkaSessionVarGlobalEnv {
 public:
  IOrkaSessionVarPoll* getSessionVarPoll(OdDbDatabase* database) override {
    return database && database == m_drawing ? m_store : nullptr;
  }
  OdDbDatabase* m_drawing = nullptr;
  IOrkaSessionVarPoll* m_store = nullptr;
};

class Host {
 public:
  explicit Host(const HostOptions& options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The open drawing, or null.
  OdDbDatabase* drawing() const { return m_drawing.get(); }
  // The DXF file the drawing was read from, or null.
  DxfDrawing* drawingFile() const { return m_drawing ? m_drawing->dxfFile() : nullptr; }
  // Writes what the command set into the drawing file, in one write. Throws Failure
  // (exit 3) when it could not, the file left as it was.
  void saveDrawing();
  // Why the drawing file could not be read ("" when it was, or none was named).
  const std::string& drawingProblem() const { return m_drawingFailure; }
  const OdString& profile() const { return m_profile; }
  // Whether the profile was in the hive before the start wrote into it.
  bool profileExisted() const { return m_profileExisted; }
  // The registry store's key, e.g. "Software\Orka\Profiles\Default\Config\".
  OdString storeKey() const;
  // The same as the registry editor names it: "HKEY_CURRENT_USER\...\Config".
  std::string keyForDisplay() const;
  sysvars::HiveStatus hive() const { return sysvars::hiveStatus(); }
  // Drops what the registry store has cached, so the next read goes to the hive.
  void forgetCachedRegistryValues();
  // The session stores' own reset: every session variable back to its default.
  void resetSessionStores();

  // Opens or ends the read-only view: while it is open, nothing written reaches the
  // hive file. The values read meanwhile stay cached, as a host's first reads leave them.
  void beginReadView();
  void endReadView();
  bool inReadView() const { return m_readView.has_value(); }

 private:
  OdString m_profile;
  HostEnvironment m_environment;
  HostDrawings m_drawings;
  OrkaDbDatabasePtr m_processDatabase;  // the default store's, for the process variables
  OrkaDbDatabasePtr m_drawing;
  IOrkaSessionVarPoll* m_drawingStore = nullptr;
  std::optional<sysvars::HiveTransaction> m_readView;  // never committed
  std::string m_drawingFailure;
  bool m_profileExisted = false;
};

// The read-only view for as long as it lives, unless one is open already.
class ReadView {
 public:
  explicit ReadView(Host& host) : m_host(host), m_opened(!host.inReadView()) {
    if (m_opened) m_host.beginReadView();
  }
  ~ReadView() {
    if (m_opened) m_host.endReadView();
  }
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;

 private:
  Host& m_host;
  bool m_opened;
};

}  // namespace tool

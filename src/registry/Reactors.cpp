/*
 * Connects the global registry variable store to host objects that watch single variables.
 * CRegSysvarReactor registers itself with gOrkaRegistrySysvarPoll as an environment reactor and
 * publishes that store through OrkaSetSytemSharedGlobals. Each onChanged looks the name up in
 * gRegSysvarReactorTable and calls sysvarChanged on that name's reactors. AddRegSysvarReactor and
 * RemoveRegSysvarReactor maintain the table, and COrkaRegVarPoll's members forward to them; the
 * base IOrkaRegVarPollEnv hooks ignore the new value, call onChanging and return true.
 */
#include "registry/Reactors.h"

#include <algorithm>

#include "host/OrkaCommon.h"
#include "registry/RegVarPoll.h"

// The base implementation hosts derive from: the typed questions defer to onChanging
// and agree.
IOrkaRegVarPollEnv::~IOrkaRegVarPollEnv() = default;
bool IOrkaRegVarPollEnv::onColorChanging(const RkConstString& name, const OdCmColor&) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onPoint2dChanging(const RkConstString& name, const OdGePoint2d&) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onPoint3dChanging(const RkConstString& name, const OdGePoint3d&) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onOtherChanging(const RkConstString& name, OdInt32) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onStringChanging(const RkConstString& name, const OdString&) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onDoubleChanging(const RkConstString& name, double) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onIntChanging(const RkConstString& name, OdInt32) {
  onChanging(name);
  return true;
}
bool IOrkaRegVarPollEnv::onValidateString(const RkConstString&, const OdString&) {
  return true;
}

// Registers before publishing, and the destructor undoes the two in reverse order, so the host is
// given the store only while this reactor is attached to it.
CRegSysvarReactor::CRegSysvarReactor() {
  gOrkaRegistrySysvarPoll.addEnvReactor(this);
  OrkaSetSytemSharedGlobals::SetRegVarPollRT(&gOrkaRegistrySysvarPoll);
}

CRegSysvarReactor::~CRegSysvarReactor() {
  OrkaSetSytemSharedGlobals::SetRegVarPollRT(nullptr);
  gOrkaRegistrySysvarPoll.removeEnvReactor(this);
}

void CRegSysvarReactor::onChanging(const RkConstString&) {}

void CRegSysvarReactor::onChanged(const RkConstString& name) {
  // The std::less<> comparator lets the view be compared with the keys without building a
  // std::wstring for each announcement.
  auto it = gRegSysvarReactorTable.find(std::wstring_view(name.c_str()));
  if (it == gRegSysvarReactorTable.end()) return;
  // A copy: reactors added or removed by a reactor do not change this dispatch.
  const std::vector<IRegSysVarReactor*> reactors = it->second;
  for (IRegSysVarReactor* r : reactors) r->sysvarChanged(name.c_str());
}

bool COrkaRegVarPoll::addNameReactor(const wchar_t* name, IRegSysVarReactor* reactor) {
  return IOrkaRegVarPoll::AddRegSysvarReactor(name, reactor);
}

bool COrkaRegVarPoll::removeNameReactor(const wchar_t* name, IRegSysVarReactor* reactor) {
  return IOrkaRegVarPoll::RemoveRegSysvarReactor(name, reactor);
}

bool IOrkaRegVarPoll::AddRegSysvarReactor(const wchar_t* name, IRegSysVarReactor* reactor) {
  // A null name is filed under the empty string. operator[] creates a missing entry; an existing
  // entry is never empty, so a repeat registration is refused with false and leaves the table
  // unchanged.
  std::vector<IRegSysVarReactor*>& list = gRegSysvarReactorTable[std::wstring(name ? name : L"")];
  if (std::find(list.begin(), list.end(), reactor) != list.end()) return false;
  list.push_back(reactor);
  return true;
}

bool IOrkaRegVarPoll::RemoveRegSysvarReactor(const wchar_t* name, IRegSysVarReactor* reactor) {
  auto it = gRegSysvarReactorTable.find(std::wstring(name ? name : L""));
  if (it == gRegSysvarReactorTable.end()) return false;
  auto pos = std::find(it->second.begin(), it->second.end(), reactor);
  if (pos == it->second.end()) return false;
  it->second.erase(pos);
  // Erasing an emptied list keeps the rule that every entry holds at least one reactor.
  if (it->second.empty()) gRegSysvarReactorTable.erase(it);
  return true;
}

// Name reactors: host objects told of changes to one variable, reached through the
// built-in environment reactor.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sysvars/RegVarPoll.h"

// Variable name (exact, case-sensitive) to its reactors in registration order. An entry
// exists only while its list is not empty. Looked up by a view of the name: every
// announcement asks, most find no entry.
using RegSysvarReactorTable = std::map<std::wstring, std::vector<IRegSysVarReactor*>, std::less<>>;

// Registers itself with the store and publishes the store to the host when built;
// withdraws both when destroyed. Forwards every announcement to the name reactors.
class CRegSysvarReactor : public IOrkaRegVarPollEnv {
 public:
  CRegSysvarReactor();
  ~CRegSysvarReactor() override;
  void onChanging(const RkConstString& name) override;
  void onChanged(const RkConstString& name) override;
};

extern RegSysvarReactorTable gRegSysvarReactorTable;
extern CRegSysvarReactor gRegSysvarReactor;

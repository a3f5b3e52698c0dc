// Environment reactors (asked and told) and name reactors (told, by variable name).
#include <algorithm>
#include <functional>

#include "host/HostControl.h"
#include "registry/RegistryFixture.h"

namespace {

struct NameReactor : IRegSysVarReactor {
  std::vector<std::wstring> calls;
  std::function<void()> onCall;
  void sysvarChanged(const wchar_t* name) override {
    calls.emplace_back(name);
    if (onCall) onCall();
  }
};

TEST_F(RegistryTest, EveryEnvironmentReactorIsAskedAndAllMustAgree) {
  RecordingEnv no, yes;
  no.answer = false;
  addEnv(&no);
  addEnv(&yes);
  // The count below proves the second addEnv(&no) left a single entry, so each reactor is asked
  // only once per set.
  addEnv(&no);  // a duplicate is not added
  EXPECT_EQ(std::count(poll.envReactors().begin(), poll.envReactors().end(), &no), 1);

  // Both reactors are asked once, so asking does not stop at the first refusal; the one refusal
  // vetoes the set, GRIPSIZE keeps its default 5 and no change is announced.
  poll.set_GRIPSIZE(9);
  EXPECT_EQ(no.asked.size(), 1u);
  EXPECT_EQ(yes.asked.size(), 1u);
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  EXPECT_TRUE(yes.changed.empty());

  // With both reactors agreeing, the same set now lands and is announced to the agreeing reactor
  // exactly once.
  no.answer = true;
  poll.set_GRIPSIZE(9);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  EXPECT_EQ(yes.changed, std::vector<std::wstring>{L"GRIPSIZE"});
}

// A refusing validator keeps FONTMAP at its old value "orka.fmp", and the name passed to it is
// recorded; BASEFILE goes through without any validation call.
TEST_F(RegistryTest, PathLikeStringsAreValidatedFirst) {
  RecordingEnv env;
  env.validateAnswer = false;
  addEnv(&env);
  poll.set_FONTMAP(L"other.fmp");
  EXPECT_EQ(poll.get_FONTMAP(), L"orka.fmp");
  EXPECT_EQ(env.validated, std::vector<std::wstring>{L"FONTMAP"});
  poll.set_BASEFILE(L"other.dwt");  // not one of the four: never validated
  EXPECT_EQ(poll.get_BASEFILE(), L"other.dwt");
  EXPECT_EQ(env.validated.size(), 1u);
}

// Validation ends at the first refusal: the later reactor is neither asked to validate nor told of
// a change, and XLOADPATH keeps its old value.
TEST_F(RegistryTest, ValidationStopsAtTheFirstReactorThatRefuses) {
  RecordingEnv refuses, after;
  refuses.validateAnswer = false;
  addEnv(&refuses);
  addEnv(&after);
  poll.set_XLOADPATH(L"C:\\other");
  EXPECT_EQ(refuses.validated, std::vector<std::wstring>{L"XLOADPATH"});
  EXPECT_TRUE(after.validated.empty());
  EXPECT_TRUE(after.changed.empty());
  EXPECT_NE(poll.get_XLOADPATH(), L"C:\\other");
}

// Told of a change, a reactor finds it done: the cache and the registry hold the new
// value before anyone hears of it.
TEST_F(RegistryTest, ChangeIsStoredAndWrittenBeforeItIsAnnounced) {
  // Reader samples the store's cache and the raw registry value from inside onChanged, so seeing 9
  // in both proves storing and writing come before the announcement.
  struct Reader : RecordingEnv {
    COrkaRegVarPoll* poll = nullptr;
    std::vector<OdInt32> seenInCache;
    std::vector<OdUInt32> seenInRegistry;
    void onChanged(const RkConstString& name) override {
      RecordingEnv::onChanged(name);
      seenInCache.push_back(poll->get_GRIPSIZE());
      seenInRegistry.push_back(rawDword(L"GRIPSIZE"));
    }
  } reader;
  reader.poll = &poll;
  addEnv(&reader);
  NameReactor named;
  OdInt32 namedSaw = 0;
  // The name reactor is checked the same way, through a lambda that reads the store when it is
  // called.
  named.onCall = [&] { namedSaw = poll.get_GRIPSIZE(); };
  ASSERT_TRUE(IOrkaRegVarPoll::AddRegSysvarReactor(L"GRIPSIZE", &named));
  poll.set_GRIPSIZE(9);
  EXPECT_EQ(reader.seenInCache, std::vector<OdInt32>{9});
  EXPECT_EQ(reader.seenInRegistry, std::vector<OdUInt32>{9});
  EXPECT_EQ(namedSaw, 9);
  IOrkaRegVarPoll::RemoveRegSysvarReactor(L"GRIPSIZE", &named);
}

// Name reactors match the exact, case-sensitive name: adding the same reactor twice under one name
// returns false, and the lowercase registration is accepted but is never called for GRIPSIZE.
TEST_F(RegistryTest, NameReactorsByExactName) {
  NameReactor r, lower;
  EXPECT_TRUE(IOrkaRegVarPoll::AddRegSysvarReactor(L"GRIPSIZE", &r));
  EXPECT_FALSE(IOrkaRegVarPoll::AddRegSysvarReactor(L"GRIPSIZE", &r));
  EXPECT_TRUE(IOrkaRegVarPoll::AddRegSysvarReactor(L"gripsize", &lower));
  poll.set_GRIPSIZE(9);
  EXPECT_EQ(r.calls, std::vector<std::wstring>{L"GRIPSIZE"});
  EXPECT_TRUE(lower.calls.empty());

  // Removing the last reactor drops the table entry for that name; removing again, or under an
  // unknown name, returns false.
  EXPECT_TRUE(IOrkaRegVarPoll::RemoveRegSysvarReactor(L"GRIPSIZE", &r));
  EXPECT_EQ(gRegSysvarReactorTable.count(L"GRIPSIZE"), 0u);  // the last one takes the entry
  EXPECT_FALSE(IOrkaRegVarPoll::RemoveRegSysvarReactor(L"GRIPSIZE", &r));
  EXPECT_FALSE(IOrkaRegVarPoll::RemoveRegSysvarReactor(L"NOSUCHNAME", &r));
  // Through the published interface as well.
  IOrkaRegVarPollBase* base = &poll;
  // The base interface reaches the same table, and a mixed-case name such as AcisSaveAsMode is
  // matched as spelt.
  EXPECT_TRUE(base->addNameReactor(L"AcisSaveAsMode", &r));
  poll.set_AcisSaveAsMode(1);
  EXPECT_EQ(r.calls.back(), L"AcisSaveAsMode");
  EXPECT_TRUE(base->removeNameReactor(L"AcisSaveAsMode", &r));
}

// The swallow flag drops only the next announcement: the value is still cached and written, and
// the following set is announced again, so the flag clears itself.
TEST_F(RegistryTest, HostSwallowsExactlyOneAnnouncement) {
  NameReactor r;
  IOrkaRegVarPoll::AddRegSysvarReactor(L"GRIPSIZE", &r);
  OrkaHostControl::setSwallowNextAnnouncement(true);
  poll.set_GRIPSIZE(9);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 9u);  // stored and written all the same
  poll.set_GRIPSIZE(10);
  EXPECT_EQ(r.calls.size(), 1u);
}

// The reactors for a dispatch are fixed when it starts: late, added from inside first's callback,
// misses that dispatch and is called on the next set.
TEST_F(RegistryTest, DispatchIsFixedWhenItStartsAndNestsForSetsInside) {
  NameReactor late, first;
  first.onCall = [&] { IOrkaRegVarPoll::AddRegSysvarReactor(L"GRIPSIZE", &late); };
  IOrkaRegVarPoll::AddRegSysvarReactor(L"GRIPSIZE", &first);
  poll.set_GRIPSIZE(9);
  EXPECT_TRUE(late.calls.empty());  // registered during the dispatch
  poll.set_GRIPSIZE(10);
  EXPECT_EQ(late.calls.size(), 1u);

  // A set from inside an announcement is announced in turn.
  NameReactor pick;
  IOrkaRegVarPoll::AddRegSysvarReactor(L"PICKBOX", &pick);
  // A PICKBOX set made from inside the GRIPSIZE dispatch is stored and dispatched to PICKBOX's
  // reactors at once, nested inside the outer dispatch.
  first.onCall = [&] { poll.set_PICKBOX(7); };
  poll.set_GRIPSIZE(11);
  EXPECT_EQ(pick.calls.size(), 1u);
  EXPECT_EQ(poll.get_PICKBOX(), 7);
}

// A reactor that removes itself from inside onChanged lets the broadcast go on to the next
// reactor, and it hears nothing of the second set.
TEST_F(RegistryTest, RemovingAnEnvironmentReactorDuringABroadcastIsSafe) {
  struct SelfRemoving : RecordingEnv {
    void onChanged(const RkConstString& name) override {
      RecordingEnv::onChanged(name);
      IOrkaRegVarPoll::removeReactor(this);
    }
  } once;
  RecordingEnv after;
  addEnv(&once);
  addEnv(&after);
  poll.set_GRIPSIZE(9);
  poll.set_GRIPSIZE(10);
  EXPECT_EQ(once.changed.size(), 1u);
  EXPECT_GE(after.changed.size(), 1u);
}

// With reload false only the key changes, with "\\Config\\" appended; GRIPSIZE keeps its cached 9,
// while PICKBOX, never loaded, is read under the new key and its default 3 is written back there.
TEST_F(RegistryTest, ProfileSwitchWithoutReloadKeepsWhatWasLoaded) {
  poll.set_GRIPSIZE(9);
  IOrkaRegVarPoll::ReInitializePoll(L"Software\\Orka\\Profiles\\Other", false, false);
  EXPECT_EQ(poll.profileKey(), L"Software\\Orka\\Profiles\\Other\\Config\\");
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  EXPECT_EQ(poll.get_PICKBOX(), 3);  // not loaded before: read under the new key
  EXPECT_EQ(readRaw(L"Software\\Orka\\Profiles\\Other\\Config", L"PICKBOX").status,
            sysvars::os::kRegOk);
}

// With reload true all 521 variables are announced in groups; the bounds give 360 before
// LWDISPSCALE's group, 18 in it, 81 in BASEFILE's group, 14 in SCREENPOS's, 11 in WNDSMAIN's and
// the last 37 in COLORX's.
TEST_F(RegistryTest, ProfileSwitchWithReloadAnnouncesEveryVariableInGroupOrder) {
  poll.set_GRIPSIZE(9);
  RecordingEnv env;
  addEnv(&env);
  IOrkaRegVarPoll::ReInitializePoll(L"Software\\Orka\\Profiles\\Other", true, false);
  ASSERT_EQ(env.changed.size(), 521u);
  auto at = [&](const wchar_t* name) {
    return std::find(env.changed.begin(), env.changed.end(), name) - env.changed.begin();
  };
  EXPECT_LT(at(L"GRIPSIZE"), 360);  // integers first
  EXPECT_TRUE(at(L"LWDISPSCALE") >= 360 && at(L"LWDISPSCALE") < 378);
  EXPECT_TRUE(at(L"BASEFILE") >= 378 && at(L"BASEFILE") < 459);
  EXPECT_TRUE(at(L"SCREENPOS") >= 459 && at(L"SCREENPOS") < 473);
  EXPECT_TRUE(at(L"WNDSMAIN") >= 473 && at(L"WNDSMAIN") < 484);
  EXPECT_GE(at(L"COLORX"), 484);      // colours last
  // The new key holds no GRIPSIZE, so the reload reads the default 5 instead of the 9 that was set
  // under the old key.
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);  // read afresh under the new key
}

// A reset to defaults announces through reactors: one reading GRIPSIZE during it gets 5, 5 is
// written over the stored 9, and the defaults-only flag is clear once the call returns; BASEFILE,
// not read during the reset, keeps "mine.dwt".
TEST_F(RegistryTest, ResetToDefaultsThroughReactorsThatRead) {
  poll.set_GRIPSIZE(9);
  poll.set_BASEFILE(L"mine.dwt");
  struct Reader : RecordingEnv {
    COrkaRegVarPoll* poll = nullptr;
    OdInt32 seen = -1;
    void onChanged(const RkConstString& name) override {
      if (OdString(name) == L"GRIPSIZE") seen = poll->get_GRIPSIZE();
    }
  } reader;
  reader.poll = &poll;
  addEnv(&reader);
  IOrkaRegVarPoll::ReInitializePoll(kProfile, true, true);
  EXPECT_EQ(reader.seen, 5);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 5u);  // overwritten with the default
  EXPECT_FALSE(sysvars::gRegVarPollDefaultsOnly);
  EXPECT_EQ(poll.get_BASEFILE(), L"mine.dwt");  // nobody read it during the reset
}

}  // namespace

/*
 * Checks the process-wide objects of the client: that one runtime exists with its parts, that a
 * package manager frees the objects it was given, and that start-up and shutdown create and clear
 * the single instances. TVKTUnits does the start-up when constructed and the shutdown when
 * destroyed, so the blocks in these tests decide when each happens. Tracked objects write their
 * names to a shared list as they are freed, which makes the order visible.
 */
#include "client/VKTClientRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ORB/kxORBServer.h"
#include "client/VKTClientConfig.h"
#include "client/VKTClientSnapIn.h"
#include "client/VKTConnect.h"
#include "client/VKTDialog.h"
#include "client/VKTNodeSettings.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"

namespace {

TEST(ClientRuntime, OneRuntimeWithItsParts) {
  TVKTUnits units;
  TVKTClientRuntime* r = ClientRuntime();
  EXPECT_EQ(ClientRuntime(), r);
  EXPECT_EQ(ClientRuntime()->Context(), r->Context());
  ASSERT_NE(r->Context(), nullptr);
  EXPECT_EQ(r->Context()->Owner(), nullptr);
  ASSERT_NE(r->ClientDataSet(), nullptr);
  EXPECT_EQ(r->ClientDataSet()->Owner(), nullptr);
  ASSERT_NE(r->PackageManager(), nullptr);
  EXPECT_EQ(r->PackageManager()->Count(), 0);
  EXPECT_EQ(r->List1()->Count() + r->List2()->Count() + r->List3()->Count(), 0);
  EXPECT_EQ(r->NodeServer(), "");
  EXPECT_EQ(r->NodePort(), "");
  // No number, yet kept as it is: the port is plain text here.
  r->SetNodePort("x");
  EXPECT_EQ(r->NodePort(), "x") << "setters only store";
}

// Records the order in which objects are freed.
std::vector<std::string> freed;
struct Tracked {
  explicit Tracked(std::string n) : name(std::move(n)) {}
  ~Tracked() { freed.push_back(name); }
  std::string name;
};

TEST(TVKTPackageManager, FreesEntryObjectsInIndexOrder) {
  freed.clear();
  {
    TVKTPackageManager pm;
    pm.AddObject("a", new Tracked("a"));
    pm.Add("no object");
    // The type is named because nullptr gives the template nothing to deduce it from.
    pm.AddObject<Tracked>("null object", nullptr);
    pm.AddObject("c", new Tracked("c"));
    EXPECT_EQ(pm.Count(), 4);
    EXPECT_EQ(pm.Objects(1), nullptr);
    EXPECT_EQ(static_cast<Tracked*>(pm.Objects(3))->name, "c");
  }
  // Entries 1 and 2 hold no object, so they leave no trace in the list.
  EXPECT_EQ(freed, (std::vector<std::string>{"a", "c"}));

  // Owned by another component: freed with it.
  freed.clear();
  {
    TComponent owner;
    // Not deleted here: the destructor of owner frees it, and with it "x".
    auto* pm = new TVKTPackageManager(&owner);
    pm->AddObject("x", new Tracked("x"));
  }
  EXPECT_EQ(freed, std::vector<std::string>{"x"});
}

TEST(Startup, CreatesAndFreesTheSingleInstancesInOrder) {
  EXPECT_EQ(ConnectNames(), nullptr);
  {
    TVKTUnits units;
    ASSERT_NE(ConnectNames(), nullptr);
    ASSERT_NE(ConnectClasses(), nullptr);
    ASSERT_NE(ConfigNames(), nullptr);
    ASSERT_NE(ConfigClasses(), nullptr);
    EXPECT_EQ(ClientSnapIn(), nullptr);
    // The broker client exists, with its defaults, and is not connected.
    TkxORBClient* orb = ORB();
    EXPECT_EQ(ORB(), orb);
    EXPECT_EQ(orb->Host(), "127.0.0.1");
    EXPECT_EQ(orb->Port(), 6666);
    EXPECT_FALSE(orb->Connection().Connected());
    // The stubs, security first.
    ASSERT_EQ(ORBMetaList().Count(), 2u);
    EXPECT_EQ(ORBMetaList().List()[0]->Name, "ITPSecurity");
    EXPECT_EQ(ORBMetaList().List()[1]->Name, "ITPDBPipe");
    EXPECT_NE(MessageDialog, nullptr);
    EXPECT_EQ(NodeSettings(), NodeSettings());
    // The slot takes this component over, so shutdown has to delete it.
    SetClientSnapIn(new TComponent);
  }
  // Shutdown freed them all.
  EXPECT_EQ(ConnectNames(), nullptr);
  EXPECT_EQ(ConfigClasses(), nullptr);
  EXPECT_EQ(ClientSnapIn(), nullptr);
  EXPECT_EQ(MessageDialog, nullptr);
  EXPECT_EQ(ORBMetaList().Count(), 0u);
  // A second start-up works the same (and registers again).
  TVKTUnits again;
  // Two and not four: shutdown emptied the registry before this second round.
  EXPECT_EQ(ORBMetaList().Count(), 2u);
  EXPECT_EQ(ORB()->Port(), 6666);
}

}  // namespace

/*
 * Checks reference counts, singletons found through a stored base pointer, and the registry that
 * tells device resources of a lost or reset device. An Owner enters the application's
 * m_VideoMemoryObjects when constructed and leaves it when destroyed, and writes the calls it gets
 * to the fixture's Journal. Reset and Lose clear that journal, run one walk over the registry and
 * return the recorded lines, so tests compare call order as a list of strings. Actions stored in
 * an Owner delete or create other owners in the middle of a walk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/gravik.h"
#include "engine/object.h"
#include "platform/app/app.h"
#include "tests/engine/app_env.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::GRAVIK;
using gravik::VIDEOMEMORY_OBJECT;

// ---- reference counts ----

struct Counted : gravik::REFERENCED_OBJECT {
    // The flag belongs to the test and must outlive the object, because the destructor writes
    // through this pointer.
    explicit Counted(bool* deleted) : m_Deleted(deleted) {}
    ~Counted() override { *m_Deleted = true; }
    bool* m_Deleted;
};

TEST(ReferencedObject, ReleaseDeletesOnlyTheLastReference) {
    bool deleted = false;
    auto* object = new Counted(&deleted);
    // The creator holds the first reference without calling AddRef; the count then runs 1, 2, 1,
    // 0.
    EXPECT_EQ(object->GetRefCount(), 1);
    object->AddRef();
    object->Release();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();
    // The object is freed by now, so the test may read its own flag but not the object.
    EXPECT_TRUE(deleted);
}

// ---- singletons ----

struct OtherBase {
    virtual ~OtherBase() = default;
    // Gives this base a size of its own, so that a base listed after it starts at a nonzero
    // offset.
    double m_Payload[3] = {1, 2, 3};
};

struct SecondBaseSystem : OtherBase, gravik::SINGLETON_OBJECT<SecondBaseSystem> {};
struct FirstBaseSystem : gravik::SINGLETON_OBJECT<FirstBaseSystem> {};

TEST(SingletonObject, GetterConvertsEvenWhenTheSingletonBaseIsNotFirst) {
    EXPECT_EQ(SecondBaseSystem::GetInstance(), nullptr);
    EXPECT_EQ(FirstBaseSystem::GetInstance(), nullptr);
    {
        SecondBaseSystem system;
        // The stored pointer is the base part, which sits after OtherBase.
        void* stored = *SecondBaseSystem::InstancePointer();
        // Compared as void pointers to keep the raw addresses; with typed pointers the compiler
        // would convert one side and hide the offset.
        EXPECT_NE(stored, static_cast<void*>(&system));
        EXPECT_EQ(SecondBaseSystem::GetInstance(), &system);
        EXPECT_EQ(FirstBaseSystem::GetInstance(), nullptr);
    }
    EXPECT_EQ(SecondBaseSystem::GetInstance(), nullptr);

    // The pointer is not kept: construction registers the instance, and DestroyInstance later
    // deletes it through that registration.
    new FirstBaseSystem;
    ASSERT_NE(FirstBaseSystem::GetInstance(), nullptr);
    FirstBaseSystem::DestroyInstance();
    EXPECT_EQ(FirstBaseSystem::GetInstance(), nullptr);
    FirstBaseSystem::DestroyInstance();  // none: nothing happens
}

// ---- device-resource registry ----

struct Journal {
    std::vector<std::string> events;
};

// An owner of device resources that records its calls and can act on the registry from inside them.
class Owner : public VIDEOMEMORY_OBJECT {
public:
    Owner(Journal& journal, std::string name) : m_Journal(journal), m_Name(std::move(name)) {}
    // Recorded so that a deletion during a walk shows its place between the other calls.
    ~Owner() override { m_Journal.events.push_back("~" + m_Name); }

    int32_t OnResetDevice(gravik::DEVICE*, const papp::BackBufferDesc&) override {
        m_Journal.events.push_back("reset " + m_Name);
        // The action may delete this object: take what is needed first.
        std::function<void()> act = m_OnReset;
        int32_t result = m_ResetResult;
        if (act) act();
        return result;
    }
    void OnLostDevice() override {
        m_Journal.events.push_back("lost " + m_Name);
        // Run from a copy, because the action may delete this object and the stored function with
        // it.
        std::function<void()> act = m_OnLost;
        if (act) act();
    }

    Journal& m_Journal;
    std::string m_Name;
    // Zero lets the walk go on; the failure test sets -5 to stop it.
    int32_t m_ResetResult = 0;
    std::function<void()> m_OnReset, m_OnLost;
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override { m_Env.Start(); }
    GRAVIK& App() { return *m_Env.App(); }
    // The null device and default description are enough, since Owner ignores both. The walk's
    // return value goes to m_Result, the calls to the returned copy.
    std::vector<std::string> Reset() {
        m_Journal.events.clear();
        m_Result = App().OnDeviceReset(nullptr, papp::BackBufferDesc{});
        return m_Journal.events;
    }
    std::vector<std::string> Lose() {
        m_Journal.events.clear();
        App().OnDeviceLost();
        return m_Journal.events;
    }
    using V = std::vector<std::string>;

    qmtest::AppEnv m_Env;
    Journal m_Journal;
    int32_t m_Result = 0;
};

TEST_F(Registry, WalksInRegistrationOrderAndTheLastTakesARemovedPlace) {
    auto* a = new Owner(m_Journal, "A");
    Owner b(m_Journal, "B");
    Owner c(m_Journal, "C");
    EXPECT_EQ(App().m_VideoMemoryObjects.size(), 3u);
    EXPECT_EQ(Reset(), (V{"reset A", "reset B", "reset C"}));
    EXPECT_EQ(Lose(), (V{"lost A", "lost B", "lost C"}));
    // Removing A from [A, B, C] moves the last entry into its place, giving [C, B].
    delete a;
    EXPECT_EQ(Reset(), (V{"reset C", "reset B"}));
    // This address belongs to no registered object, so the removal may compare it but must not
    // call through it.
    App().RemoveVideoMemoryObject(reinterpret_cast<VIDEOMEMORY_OBJECT*>(&m_Journal));  // absent: ignored
    EXPECT_EQ(App().m_VideoMemoryObjects.size(), 2u);
}

TEST_F(Registry, ResetStopsAtTheFirstFailureAndReturnsIt) {
    Owner a(m_Journal, "A"), b(m_Journal, "B"), c(m_Journal, "C");
    b.m_ResetResult = -5;
    qmtest::LogCapture log;
    EXPECT_EQ(Reset(), (V{"reset A", "reset B"}));
    std::string err = log.Text();
    EXPECT_EQ(m_Result, -5);
    EXPECT_EQ(err.find("D3D9Device reset"), std::string::npos);
    // The failed walk left the registry as it was: the next one starts again at A and reaches C.
    b.m_ResetResult = 0;
    EXPECT_EQ(Reset(), (V{"reset A", "reset B", "reset C"}));
    EXPECT_EQ(m_Result, 0);
}

// A walk that sees objects removed or added on its way visits each live object
// of its start once, never a removed one, and leaves new ones to the next walk.
TEST_F(Registry, ChangesDuringAWalkNeitherSkipNorTouchFreedObjects) {
    struct Case {
        const char* name;
        bool onLost;
        V expected;
    };
    // In each case B acts: it deletes A (visited), deletes D (not yet visited),
    // deletes itself, or creates E.
    for (int action = 0; action < 4; ++action) {
        for (bool onLost : {false, true}) {
            SCOPED_TRACE(testing::Message() << "action " << action << (onLost ? " on lost" : " on reset"));
            Journal& j = m_Journal;
            auto* a = new Owner(j, "A");
            auto* b = new Owner(j, "B");
            auto* c = new Owner(j, "C");
            auto* d = new Owner(j, "D");
            Owner* e = nullptr;
            std::function<void()> act;
            switch (action) {
                // An action that deletes an owner also nulls its pointer, so the cleanup below
                // does not delete it twice.
                case 0: act = [&] { delete a; a = nullptr; }; break;
                case 1: act = [&] { delete d; d = nullptr; }; break;
                case 2: act = [&] { delete b; b = nullptr; }; break;
                case 3: act = [&] { e = new Owner(j, "E"); }; break;
            }
            (onLost ? b->m_OnLost : b->m_OnReset) = act;
            std::string verb = onLost ? "lost " : "reset ";
            V got = onLost ? Lose() : Reset();
            V want;
            switch (action) {
                // With the last entry filling a gap, deleting A at index 0 would move D there
                // while the walk stands at index 1. A plain index walk would go on to C and end
                // without D, which is still expected here.
                case 0: want = {verb + "A", verb + "B", "~A", verb + "C", verb + "D"}; break;
                case 1: want = {verb + "A", verb + "B", "~D", verb + "C"}; break;
                // The same trap at the walk's own place: D would move into B's index 1, already
                // passed, yet it must still be called.
                case 2: want = {verb + "A", verb + "B", "~B", verb + "C", verb + "D"}; break;
                case 3: want = {verb + "A", verb + "B", verb + "C", verb + "D"}; break;
            }
            EXPECT_EQ(got, want);
            // Without this the second walk would create another E and lose the pointer to the
            // first. B is null in the case where it deleted itself.
            if (b) (onLost ? b->m_OnLost : b->m_OnReset) = nullptr;
            if (e) {
                // The newcomer takes part in the next walk.
                V next = onLost ? Lose() : Reset();
                EXPECT_NE(std::find(next.begin(), next.end(), verb + "E"), next.end());
            }
            for (Owner* o : {a, b, c, d, e}) delete o;
            EXPECT_TRUE(App().m_VideoMemoryObjects.empty());
        }
    }
}

TEST_F(Registry, AnObjectFreedAndReplacedAtTheSameAddressIsNotCalled) {
    Owner a(m_Journal, "A");
    auto* b = new Owner(m_Journal, "B");
    // A frees B and makes a new object, which may well get B's address; the walk must not call it.
    a.m_OnReset = [&] {
        delete b;
        b = new Owner(m_Journal, "B2");
        // Destroys the function that is running, which works because OnResetDevice calls a copy of
        // it.
        a.m_OnReset = nullptr;
    };
    EXPECT_EQ(Reset(), (V{"reset A", "~B"}));
    // B2 was passed over only in the walk during which it was made; now it is an ordinary entry.
    EXPECT_EQ(Reset(), (V{"reset A", "reset B2"}));
    delete b;
}

}  // namespace

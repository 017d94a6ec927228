// One 1/60 s physics step through our layer and through plain Bullet with
// the same bodies, the same solver and collision modes and the same body
// defaults, side by side (the layer's own cost); and plain Bullet with its
// default modes (what the modes cost). The second argument is the solver's
// pass count: 4, the layer's default, and 20, the game's world.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/physics/bullet_impl.h"
#include "platform/physics/physics.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;
// Samples along each side of the height field: 64 samples make 63 cells.
constexpr int kField = 64;

// Box i of a pile: columns of a square grid, stacked in layers.
pm::Vec3 PilePosition(int i, int n) {
    // For n = 100 this gives 5 columns, 25 boxes a layer and 4 layers. Box 57 then stands at x = 2
    // * 1.5 = 3, y = 0.5 + 2 * 1.01 = 2.52 and z = 1 * 1.5 = 1.5. Boxes are 1 wide, so columns
    // stand 0.5 apart and layers start with a 0.01 gap. The lower bound of 1 keeps the divisions
    // valid.
    int cols = std::max(1, int(std::ceil(std::sqrt(n / 4.0))));
    int perLayer = cols * cols;
    return {float(i % cols) * 1.5f, 0.5f + float(i / perLayer) * 1.01f, float((i / cols) % cols) * 1.5f};
}

// Row by row, x fastest. The heights lie between 0 and 2, the limits both field shapes are created
// with; a change to the formula must keep within them or change those limits too.
std::vector<float> FieldHeights() {
    std::vector<float> h(kField * kField);
    for (int z = 0; z < kField; ++z)
        for (int x = 0; x < kField; ++x) h[x + z * kField] = 1.0f + std::sin(x * 0.3f) * std::cos(z * 0.2f);
    return h;
}

// --- through the layer ---------------------------------------------------------------------
pk::WorldInfo Passes(int passes) {
    pk::WorldInfo info;
    info.solverIterations = passes;
    return info;
}

// Owns one reference to each body. The destructor takes a body out of the world before releasing
// it, while the world still exists.
struct LayerScene {
    explicit LayerScene(int passes) : world(Passes(passes)) {}
    pk::World world;
    std::vector<pk::RigidBody*> bodies;
    std::vector<float> heights;

    void Add(pk::Shape* shape, pk::MotionType m, const pm::Vec3& at) {
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.motion = m;
        info.transform.translation = at;
        // A pile at rest would otherwise fall asleep and the loop would time almost no work.
        // PlainScene::Add does the same for its dynamic bodies.
        info.enableDeactivation = false;
        auto* b = new pk::RigidBody(info);
        world.AddEntity(b);
        bodies.push_back(b);
    }
    ~LayerScene() {
        for (pk::RigidBody* b : bodies) {
            world.RemoveEntity(b);
            b->RemoveReference();
        }
    }
};

std::unique_ptr<LayerScene> LayerBoxes(int n, int passes) {
    auto s = std::make_unique<LayerScene>(passes);
    pk::Shape* ground = pk::CreateBoxShape({100, 0.5f, 100});
    s->Add(ground, pk::MotionType::Fixed, {0, -0.5f, 0});
    // Drops the reference that came from creating the shape, and only after the last Add that uses
    // it. All the boxes below share a single shape in the same way.
    ground->RemoveReference();
    pk::Shape* box = pk::CreateBoxShape({0.5f, 0.5f, 0.5f});
    for (int i = 0; i < n; ++i) s->Add(box, pk::MotionType::Dynamic, PilePosition(i, n));
    box->RemoveReference();
    return s;
}

std::unique_ptr<LayerScene> LayerField(int passes) {
    auto s = std::make_unique<LayerScene>(passes);
    // Stored in the scene, not in a local, so the samples last as long as the scene whose field is
    // built on them.
    s->heights = FieldHeights();
    pk::Shape* field = pk::CreateHeightfieldShape(kField, kField, {1, 1, 1}, s->heights.data(), 0, 2);
    // With one unit between samples the field runs from -32 to 31 on both axes, the same place
    // PlainField gives it.
    s->Add(field, pk::MotionType::Fixed, {-32, 0, -32});
    field->RemoveReference();
    pk::Shape* box = pk::CreateBoxShape({0.5f, 0.5f, 0.5f});
    // Four rows of four, 6 apart, from -9 to 9: box 6 starts at x = 3, z = -3. Their undersides
    // start at 2.5, above the field's highest possible point of 2, so none begins inside the
    // ground.
    for (int i = 0; i < 16; ++i) s->Add(box, pk::MotionType::Dynamic, {float(i % 4) * 6 - 9, 3, float(i / 4) * 6 - 9});
    box->RemoveReference();
    return s;
}

void RunLayer(benchmark::State& state, LayerScene& s) {
    // One simulated second, untimed, lets the boxes land and the contacts form. RunPlain does the
    // same, so both sides are timed from a similar state.
    for (int i = 0; i < 60; ++i) s.world.StepDeltaTime(kStep);  // settle
    for (auto _ : state) s.world.StepDeltaTime(kStep);
}

// The first argument is the number of boxes, the second the solver's passes. The height field
// benchmarks take the passes as their only argument.
void BM_LayerBoxes(benchmark::State& state) {
    auto s = LayerBoxes(int(state.range(0)), int(state.range(1)));
    RunLayer(state, *s);
}
void BM_LayerHeightfield16(benchmark::State& state) {
    auto s = LayerField(int(state.range(0)));
    RunLayer(state, *s);
}

// --- plain Bullet ------------------------------------------------------------------------------
struct PlainScene {
    // The order of the members matters: the world is built from the four objects above it, and
    // members are destroyed in reverse, so bodies go before the shapes they point to.
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<float> heights;
    btTriangleInfoMap edges;

    bool layerModes;
    // layerModes: the solver modes and body defaults the layer sets.
    PlainScene(int passes, bool layerModes) : layerModes(layerModes) {
        world.setGravity(btVector3(0, -9.8f, 0));
        world.getSolverInfo().m_numIterations = passes;
        // The contact rules are the engine's globals: each scene sets its own.
        if (layerModes) {
            // The flags are added to Bullet's default mode: a second friction direction for each
            // contact, and constraints solved in shuffled order.
            world.getSolverInfo().m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_RANDMIZE_ORDER;
            // Bullet otherwise recomputes the bounds of every object each step; with this off,
            // inactive ones such as the static ground are passed over.
            world.setForceUpdateAllAabbs(false);
            pk::UseContactRules();
        } else {
            // The destructor leaves the globals as they are, so a default scene has to put
            // Bullet's own rules back. For the same reason two scenes with different modes must
            // not be stepped side by side.
            gCalculateCombinedFrictionCallback = btManifoldResult::calculateCombinedFriction;
            gCalculateCombinedRestitutionCallback = btManifoldResult::calculateCombinedRestitution;
            gContactAddedCallback = nullptr;
        }
    }
    void Add(btCollisionShape* shape, float mass, const btVector3& at) {
        btVector3 inertia(0, 0, 0);
        // Mass 0 makes a static body in Bullet, and its inertia stays zero.
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        // The body has no motion state, so Bullet takes its starting place from this transform.
        info.m_startWorldTransform.setOrigin(at);
        if (layerModes) {
            // Friction of 0.5 is also Bullet's default; restitution and angular damping would
            // otherwise be 0.
            info.m_friction = 0.5f;
            info.m_restitution = 0.4f;
            info.m_angularDamping = 0.05f;
        }
        bodies.push_back(std::make_unique<btRigidBody>(info));
        if (mass > 0) bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
    }
    ~PlainScene() {
        // The bodies are freed before the world, whose destructor still goes through the objects
        // left in it, so they have to be taken out first.
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }
};

std::unique_ptr<PlainScene> PlainBoxes(int n, int passes, bool layerModes) {
    auto s = std::make_unique<PlainScene>(passes, layerModes);
    s->shapes.push_back(std::make_unique<btBoxShape>(btVector3(100, 0.5f, 100)));
    s->Add(s->shapes.back().get(), 0, btVector3(0, -0.5f, 0));
    // From here the last shape is the box, which every Add in the loop shares. Adding another
    // shape before the loop would change what the bodies get.
    s->shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
    for (int i = 0; i < n; ++i) {
        pm::Vec3 p = PilePosition(i, n);
        s->Add(s->shapes.back().get(), 1, btVector3(p.x, p.y, p.z));
    }
    return s;
}

std::unique_ptr<PlainScene> PlainField(int passes, bool layerModes) {
    auto s = std::make_unique<PlainScene>(passes, layerModes);
    // Bullet's height field keeps a pointer to the samples and does not copy them, so they must
    // live in the scene and not be resized afterwards.
    s->heights = FieldHeights();
    auto field = std::make_unique<btHeightfieldTerrainShape>(kField, kField, s->heights.data(), 0.0f, 2.0f, 1, false);
    // Records how neighbouring triangles meet, so that contacts on inner edges can be corrected.
    // The map belongs to the scene because the shape keeps pointing to it.
    if (layerModes) btGenerateInternalEdgeInfo(field.get(), &s->edges);
    s->shapes.push_back(std::move(field));
    // Bullet centres the field on its bounds, so it spans -31.5 to 31.5 and its heights are
    // shifted down by 1, the middle of 0 and 2. This offset undoes both and matches LayerField.
    s->Add(s->shapes.back().get(), 0, btVector3(-0.5f, 1, -0.5f));  // centred grid from -32 to 31
    // Bullet calls the contact-added callback only for contacts where a body carries this flag;
    // without it the edge data would go unused.
    if (layerModes)
        s->bodies.back()->setCollisionFlags(s->bodies.back()->getCollisionFlags() |
                                            btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    s->shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
    for (int i = 0; i < 16; ++i) s->Add(s->shapes.back().get(), 1, btVector3(float(i % 4) * 6 - 9, 3, float(i / 4) * 6 - 9));
    return s;
}

void RunPlain(benchmark::State& state, PlainScene& s) {
    // Elapsed time and fixed step are equal, so each call makes exactly one internal step, as one
    // StepDeltaTime call is meant to be compared with.
    for (int i = 0; i < 60; ++i) s.world.stepSimulation(kStep, 1, kStep);
    for (auto _ : state) s.world.stepSimulation(kStep, 1, kStep);
}

void BM_BulletBoxes(benchmark::State& state) {
    auto s = PlainBoxes(int(state.range(0)), int(state.range(1)), true);
    RunPlain(state, *s);
}
void BM_BulletDefaultModesBoxes(benchmark::State& state) {
    auto s = PlainBoxes(int(state.range(0)), int(state.range(1)), false);
    RunPlain(state, *s);
}
void BM_BulletHeightfield16(benchmark::State& state) {
    auto s = PlainField(int(state.range(0)), true);
    RunPlain(state, *s);
}
void BM_BulletDefaultModesHeightfield16(benchmark::State& state) {
    auto s = PlainField(int(state.range(0)), false);
    RunPlain(state, *s);
}

}  // namespace

// Each box count runs with each pass count, six runs in all. The layer and plain Bullet need the
// same lists for their rows to be compared.
BENCHMARK(BM_LayerBoxes)->ArgsProduct({{1, 10, 100}, {4, 20}});
BENCHMARK(BM_BulletBoxes)->ArgsProduct({{1, 10, 100}, {4, 20}});
// Only the largest pile, to be read against the 100-box rows above.
BENCHMARK(BM_BulletDefaultModesBoxes)->ArgsProduct({{100}, {4, 20}});
BENCHMARK(BM_LayerHeightfield16)->Arg(4)->Arg(20);
BENCHMARK(BM_BulletHeightfield16)->Arg(4)->Arg(20);
BENCHMARK(BM_BulletDefaultModesHeightfield16)->Arg(4)->Arg(20);

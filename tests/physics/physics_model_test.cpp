// Physics models loaded from XML on a real physics world.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "tests/mesh/xmesh_fixture.h"
#include "tests/support/mesh_resources.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::FRAME_BODY_LINK;
using gravik::PHYSICS_MODEL;

// At this step 60 steps make one simulated second, so the step counts below read as time: 20 is a
// third of a second, 90 is 1.5 seconds, 180 is 3 seconds. Changing it changes how far bodies fall
// in each test.
constexpr float kStep = 1.0f / 60.0f;

// The test mesh: "Root" with "Arm" 2 along x below it, "Hand" 1 further below
// "Arm", each drawn as a small box, and "Spare" (nothing drawn) below the root.
pxf::Hierarchy TestMesh(const pm::Matrix& arm = pm::MatrixTranslation(2, 0, 0)) {
    // Each drawn box is a cube reaching 0.1 either way from its frame's origin. The names given
    // here belong to the mesh containers; bodies in the XML refer to the frame names instead.
    auto box = [](const char* name) { return qmtest::BoxContainer(name, {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}); };
    pxf::Hierarchy h;
    h.root.name = "Root";
    h.root.meshes.push_back(box("root"));
    pxf::Frame armFrame, hand, spare;
    armFrame.name = "Arm";
    armFrame.transform = arm;
    armFrame.meshes.push_back(box("arm"));
    hand.name = "Hand";
    hand.transform = pm::MatrixTranslation(1, 0, 0);
    hand.meshes.push_back(box("hand"));
    // The tree is put together from the leaves up: the hand goes into the arm here, and the arm
    // goes into the root afterwards. A change made to a local frame after it was pushed would not
    // reach the returned hierarchy.
    armFrame.children.push_back(hand);
    spare.name = "Spare";
    h.root.children.push_back(armFrame);
    h.root.children.push_back(spare);
    return h;
}

// Shared fixture. Load keeps the models it creates in the models vector, and the destructor body
// deletes them before the members are destroyed. A test may therefore end with a model still in
// world, because world is alive at that point.
struct PhysicsModel : ::testing::Test {
    qmtest::MeshResources data;
    pk::World world;
    pugi::xml_document doc;
    std::vector<PHYSICS_MODEL*> models;

    // Writes the mesh that Model() refers to, so any test can load "test.x" at once. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(data.ok());
        ASSERT_TRUE(data.Write("test.x", TestMesh()));
    }
    // Owns the models left in the vector. A test that deletes its models early has to clear the
    // vector too, or they would be deleted a second time here.
    ~PhysicsModel() override {
        for (PHYSICS_MODEL* m : models) delete m;
    }
    // Loads the "PhysicsModel" element of the text; the log lines go to *log.
    PHYSICS_MODEL* Load(const char* xml, std::string* log = nullptr, pk::RigidBody* parent = nullptr,
                        const gravik::PHYSICS_MODEL_CALLBACKS* callbacks = nullptr,
                        const gravik::CONSTRAINT_BREAK_CALLBACK* breakCallback = nullptr,
                        const pm::Matrix& at = pm::MatrixIdentity()) {
        // Loading a text replaces the previous content of doc, so nodes from an earlier Load are
        // gone afterwards. A parse error is recorded as a failure but does not stop the load
        // below.
        EXPECT_TRUE(doc.load_string(xml));
        // The capture surrounds just the model load, so *log holds the lines of this one call and
        // not those of earlier loads in the same test.
        qmtest::LogCapture captured;
        PHYSICS_MODEL* m = gravik::LoadPhysicsModel("test", parent, doc.child("PhysicsModel"), at, nullptr, callbacks,
                                                    nullptr, breakCallback);
        std::string text = captured.Text();
        if (log) *log = text;
        // A refused model comes back null and is not stored; the caller sees the null and has to
        // check it before use.
        if (m) models.push_back(m);
        return m;
    }
    // Advances the fixture's own world. Tests that create a separate world step that one
    // themselves.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) world.StepDeltaTime(kStep);
    }
};

// A cube of side 1. It is the usual shape for bodies whose shape does not matter to the test,
// since a body without shapes does not load.
const char* kBox = R"x(<Shape><Box HalfExtents="(0.5; 0.5; 0.5)"/></Shape>)x";

// Wraps the body text in a model that uses the mesh from SetUp. A Body written without a Mass
// counts as zero mass, which makes it a fixed body; many rows below use that for their root.
std::string Model(const std::string& body) {
    return "<PhysicsModel><Model Mesh=\"test.x\"/>" + body + "</PhysicsModel>";
}

bool Has(const std::string& log, const char* text) { return log.find(text) != std::string::npos; }

// --- the loader table ------------------------------------------------------------------------
TEST_F(PhysicsModel, LoaderTable) {
    // One row is one document and its expected outcome. The counts are compared just for rows that
    // load, and log is a fragment to be found somewhere in the captured text. In "zero mass with
    // constraint" the arm's constraint is dropped but the hand's is kept, which gives 3 bodies and
    // 1 constraint.
    struct Case {
        const char* name;
        std::string xml;
        bool loads;
        int bodies, constraints;
        const char* log;
    } cases[] = {
        {"missing Body", "<PhysicsModel><Model Mesh=\"test.x\"/></PhysicsModel>", false, 0, 0,
         "Physics Model| Cant load physics model : missing 'Body' node"},
        {"missing Model", std::string("<PhysicsModel><Body>") + kBox + "</Body></PhysicsModel>", false, 0, 0,
         "Physics Model| Cant load physics model : missing 'Model' node"},
        {"missing Mesh", std::string("<PhysicsModel><Model/><Body>") + kBox + "</Body></PhysicsModel>", false, 0, 0,
         "| Cant read string Mesh"},
        {"unknown mesh", std::string("<PhysicsModel><Model Mesh=\"none.x\"/><Body>") + kBox + "</Body></PhysicsModel>",
         false, 0, 0, ""},
        {"no shapes", Model("<Body Mass=\"1\"/>"), false, 0, 0, "Physics| Cant load body: no shapes."},
        {"zero box ends the shapes",
         Model(R"x(<Body><Shape><Box HalfExtents="(0; 0; 0)"/><Sphere Radius="1"/></Shape></Body>)x"), false, 0, 0,
         "Physics| Warning loading box shape: incorrect half extents (0.00, 0.00, 0.00)."},
        {"bad sphere", Model(R"x(<Body><Shape><Sphere Radius="0"/></Shape></Body>)x"), false, 0, 0,
         "Physics| Warning loading sphere shape: incorrect radius (0.00)."},
        {"unknown shape skipped", Model(R"x(<Body><Shape><Cone/><Sphere Radius="1"/></Shape></Body>)x"), true, 1, 0,
         "Physics| Warning loading shape: unrecognized type."},
        {"zero mass with constraint",
         Model(std::string("<Body ModelFrame=\"Root\">") + kBox + "<Body ModelFrame=\"Arm\" CenterOfMassOffset=\"(1; 0; 0)\">" +
               kBox + "<Constraint Type=\"Fixed\"/><Body ModelFrame=\"Hand\" Mass=\"1\">" + kBox +
               "<Constraint Type=\"Fixed\"/></Body></Body></Body>"),
         true, 3, 1, "Physics| Constraint ignored for body with zero mass."},
        {"root constraint without parent",
         Model(std::string("<Body>") + kBox + "<Constraint Type=\"Fixed\"/></Body>"), true, 1, 0,
         "Physics| Root constraint ignored because parent body was not specified."},
        {"child without constraint fails alone",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox + "</Body></Body>"), true, 1,
         0, "Physics| Cant load attached body: no constraint description."},
        {"unknown constraint type",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
               "<Constraint Type=\"fixed\"/></Body></Body>"),
         true, 1, 0, "Physics| Cant load constraint: unrecognized type."},
        {"missing constraint type",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox + "<Constraint/></Body></Body>"),
         true, 1, 0, "| Cant read string Type"},
        {"hinge without axis",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
               "<Constraint Type=\"Hinge\"/></Body></Body>"),
         true, 1, 0, "Physics| Cant load hinge constraint: invalid params"},
        {"prismatic with reversed limits",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
               "<Constraint Type=\"Prismatic\" Axis=\"(1; 0; 0)\" MinLimit=\"1\" MaxLimit=\"-1\"/></Body></Body>"),
         true, 1, 0, "Physics| Cant load prismatic constraint: invalid params"},
        {"malleable strength 0",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
               "<Constraint Type=\"Fixed\" MalleableStrength=\"0\"/></Body></Body>"),
         true, 2, 1, "Physics| Ignoring malleable constraint with strength 0.00"},
        {"breakable and malleable",
         Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
               "<Constraint Type=\"Fixed\" BreakOffThreshold=\"2\" MalleableStrength=\"0.5\"/></Body></Body>"),
         true, 2, 1, "Physics| Ignoring Malleable Strength because constraint is breakable. Is there sense in using both?"},
        {"missing frame", Model(std::string("<Body ModelFrame=\"Leg\">") + kBox + "</Body>"), true, 1, 0,
         "Physics| Mesh frame 'Leg' not found"},
        {"unreferenced frame", Model(std::string("<Body ModelFrame=\"Spare\">") + kBox + "</Body>"), true, 1, 0,
         "Physics Model| Cant attach body to unreferenced frame 'Spare' (frame not used anywhere!)"},
        {"position with frame", Model(std::string("<Body ModelFrame=\"Root\" Position=\"(1; 2; 3)\">") + kBox + "</Body>"),
         true, 1, 0, "Physics Model| 'Position' and 'Rotation' attributes ignored because Model Frame is specified"},
        {"offset on a fixed body", Model(std::string("<Body CenterOfMassOffset=\"(0; 1; 0)\">") + kBox + "</Body>"), true,
         1, 0, "Physics| 'CenterOfMassOffset' ignored for body with zero mass."},
    };
    // The rows separate two kinds of failure: a root body that fails takes the whole model with
    // it, while a failing child is dropped and the model loads with the rest, as in "child without
    // constraint fails alone" with its 1 body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        PHYSICS_MODEL* m = Load(c.xml.c_str(), &log);
        EXPECT_EQ(m != nullptr, c.loads);
        EXPECT_TRUE(Has(log, c.log)) << log;
        // A refused model has no bodies to count, so such a row ends with the check of its log
        // text.
        if (!m) continue;
        EXPECT_EQ(int(m->m_Bodies.size()), c.bodies);
        EXPECT_EQ(int(m->m_Constraints.size()), c.constraints);
        // Every link refers to a body the model holds.
        for (const FRAME_BODY_LINK& link : m->m_FrameLinks)
            EXPECT_TRUE(std::find(m->m_Bodies.begin(), m->m_Bodies.end(), link.m_Body) != m->m_Bodies.end());
    }
}

// Hostile numbers in a body's class, a table per kind of field: a mass or a
// shape's size past any body refuses the body, any other field takes its
// default. Each says so in one line naming the element, the attribute and the
// text, and what loads falls through a second exactly as the same body
// without the bad field does.
TEST_F(PhysicsModel, HostileBodyNumbersAreRefusedOrTakeTheirDefault) {
    const std::string box = R"x(<Shape><Box HalfExtents="(0.5; 0.5; 0.5)"/></Shape>)x";
    // Attributes and shape are passed separately so that a bad value can be put in either place
    // while the rest of the body stays the same as the good one.
    auto body = [&](const std::string& attributes, const std::string& shape) {
        return Model("<Body " + attributes + ">" + shape + "</Body>");
    };
    // Where the body's root stands after a second's fall from rest, in a world of its own.
    auto fall = [](PHYSICS_MODEL* m) {
        // A fresh world for each fall keeps the models from colliding with one another. The model
        // has to leave it before the function returns, since the world is destroyed there and the
        // model lives on.
        pk::World own;
        m->AddToWorld(&own);
        for (int i = 0; i < 60; ++i) own.StepDeltaTime(kStep);
        const pm::Vec3 at = m->m_RootBody->GetPosition();
        m->RemoveFromWorld();
        return at;
    };
    // The reference body: mass 10, the unit cube, other attributes absent. A bad optional field
    // must give the same result as leaving the field out, so the rows that load are compared with
    // this one.
    PHYSICS_MODEL* good = Load(body("Mass=\"10\"", box).c_str());
    ASSERT_NE(good, nullptr);
    const pm::Vec3 fell = fall(good);
    // Falling from rest for one second covers about half of 9.8, which is 4.9. The tolerance
    // leaves room for the error of stepping in sixtieths. The check also proves that the reference
    // fell at all, without which the comparisons below would mean little.
    EXPECT_NEAR(fell.y, -4.9f, 0.3f);
    // The three strings serve twice, as the input attribute and as parts of the expected log line,
    // so their spelling must match the log exactly. The false rows are masses and shape sizes; the
    // true rows are the fields that have a default.
    struct Case {
        const char* element;
        const char* field;
        const char* text;
        bool loads;
    } cases[] = {
        {"Body", "Mass", "nan", false},
        {"Body", "Mass", "inf", false},
        {"Body", "Mass", "-inf", false},
        {"Body", "Mass", "1e30", false},
        {"Body", "Mass", "-5", false},
        {"Body", "CenterOfMassOffset", "(nan; inf; -inf)", true},
        {"Body", "CenterOfMassOffset", "(1e30; 0; 0)", true},
        {"Body", "LinearDamping", "nan", true},
        {"Body", "LinearDamping", "-1", true},
        {"Body", "AngularDamping", "inf", true},
        {"Body", "Friction", "-inf", true},
        {"Body", "Restitution", "1e30", true},
        {"Box", "HalfExtents", "(inf; 0.5; 0.5)", false},
        {"Box", "HalfExtents", "(0.5; nan; 0.5)", false},
        {"Sphere", "Radius", "nan", false},
        {"Sphere", "Radius", "1e30", false},
    };
    for (const Case& c : cases) {
        // The expected text stops after the quoted value, so the wording that follows it in the
        // log is left open.
        const std::string line =
            std::string("Class| a class file: ") + c.element + " " + c.field + " '" + c.text + "' ";
        SCOPED_TRACE(line);
        const std::string field = std::string(c.field) + "=\"" + c.text + "\"";
        const std::string element(c.element);
        std::string xml;
        // The bad field goes to one of three places. A shape field replaces the cube by a shape
        // carrying that field, a bad mass takes the place of the good mass, and any other field is
        // added beside Mass 10. This way an element does not get the same attribute twice.
        if (element != "Body")
            xml = body("Mass=\"10\"", "<Shape><" + element + " " + field + "/></Shape>");
        else if (std::string(c.field) == "Mass")
            xml = body(field, box);
        else
            xml = body("Mass=\"10\" " + field, box);
        // Load has a capture of its own, so two are active at once. The counts below need this
        // outer one to receive the lines logged inside Load as well.
        qmtest::LogCapture log;
        PHYSICS_MODEL* m = Load(xml.c_str());
        EXPECT_EQ(qmtest::CountLines(log.Lines(), line), 1) << log.Text();
        // The check before this finds the expected line; this one counts any line with the class
        // prefix. Both being 1 means that the bad field was reported once and nothing else was
        // complained about.
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Class| "), 1) << log.Text();
        EXPECT_EQ(m != nullptr, c.loads) << log.Text();
        if (!m) continue;
        // Each row that gets here has mass 10 and the same cube, because the rows with a bad mass
        // or shape size were refused. That makes the mass, the centre of mass and the fall
        // comparable with the reference.
        EXPECT_EQ(m->m_RootBody->GetMass(), 10);
        EXPECT_EQ(m->m_RootBody->GetCenterOfMassLocal(), good->m_RootBody->GetCenterOfMassLocal());
        EXPECT_LT(pm::Vec3Length(fall(m) - fell), 1e-3f);
    }
}

// Checks which wrapper ends up outermost around a weld. A strength of 0 gives the bare constraint,
// 0.5 gives a malleable one, and a threshold wins over a strength when both are present.
TEST_F(PhysicsModel, WrappingFollowsThresholdAndStrength) {
    struct Case {
        const char* attributes;
        pk::ConstraintType type;
    } cases[] = {
        {"", pk::ConstraintType::Fixed},
        {"MalleableStrength=\"0\"", pk::ConstraintType::Fixed},
        {"MalleableStrength=\"0.5\"", pk::ConstraintType::Malleable},
        {"BreakOffThreshold=\"2\"", pk::ConstraintType::Breakable},
        {"BreakOffThreshold=\"2\" MalleableStrength=\"0.5\"", pk::ConstraintType::Breakable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::string xml = Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
                                "<Constraint Type=\"Fixed\" " + c.attributes + "/></Body></Body>");
        PHYSICS_MODEL* m = Load(xml.c_str());
        ASSERT_NE(m, nullptr);
        // The root has no constraint, so index 0 below is the arm's.
        ASSERT_EQ(m->m_Constraints.size(), 1u);
        EXPECT_EQ(m->m_Constraints[0]->GetData()->GetType(), c.type);
        if (c.type == pk::ConstraintType::Malleable) {
            EXPECT_FLOAT_EQ(static_cast<pk::MalleableData*>(m->m_Constraints[0]->GetData())->GetStrength(), 0.5f);
        }
        if (c.type == pk::ConstraintType::Breakable) {
            EXPECT_FLOAT_EQ(static_cast<pk::BreakableData*>(m->m_Constraints[0]->GetData())->GetThreshold(), 2.0f);
        }
    }
}

// --- every constraint kind ---------------------------------------------------------------
static pk::ConstraintData* Inner(pk::Constraint* c) {
    // Unwraps malleable and breakable layers until the actual kind is reached, whatever their
    // number or order: a breakable hinge yields its hinge data. No reference is added, so the
    // result is good only as long as the constraint holds its data.
    pk::ConstraintData* d = c->GetData();
    while (d->GetType() == pk::ConstraintType::Malleable || d->GetType() == pk::ConstraintType::Breakable)
        d = d->GetType() == pk::ConstraintType::Malleable ? static_cast<pk::MalleableData*>(d)->inner
                                                           : static_cast<pk::BreakableData*>(d)->inner;
    return d;
}

TEST_F(PhysicsModel, EveryConstraintKindWithItsMotors) {
    // The text is inserted into the arm's body, the second body of the model. The root is fixed,
    // so the constraint ties a moving arm to something that stays put.
    auto withConstraint = [](const std::string& constraint) {
        return Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox + constraint +
                     "</Body></Body>");
    };
    // Shared by the motor elements of the table. It has no force limit, so the hinge check below
    // also covers the default limit. The type name is case sensitive: the row with "spring" gets
    // no cone motor.
    const char* spring = "Type=\"Spring\" Spring=\"40\" Damping=\"4\"";
    // The ragdoll rows pin down precedence. AllMotor fills the three slots and a bad TwistMotor
    // after it does no harm; PlaneConeMotor likewise covers cone and plane despite a bad
    // PlaneMotor. A bad AllMotor leaves the slots empty even though a good TwistMotor follows.
    struct Case {
        std::string constraint;
        pk::ConstraintType type;
        bool twist, cone, plane;  // ragdoll motor slots, or the motor of a hinge/prismatic in twist
    } cases[] = {
        {std::string("<Constraint Type=\"Ragdoll\"><AllMotor ") + spring + "/><TwistMotor Type=\"Bad\"/></Constraint>",
         pk::ConstraintType::Ragdoll, true, true, true},
        {std::string("<Constraint Type=\"Ragdoll\"><TwistMotor ") + spring + "/><PlaneConeMotor " + spring +
             "/><PlaneMotor Type=\"Bad\"/></Constraint>",
         pk::ConstraintType::Ragdoll, true, true, true},
        {std::string("<Constraint Type=\"Ragdoll\"><PlaneMotor ") + spring + "/></Constraint>",
         pk::ConstraintType::Ragdoll, false, false, true},
        {std::string("<Constraint Type=\"Ragdoll\"><TwistMotor ") + spring + "/><ConeMotor Type=\"spring\"/></Constraint>",
         pk::ConstraintType::Ragdoll, true, false, false},
        {std::string("<Constraint Type=\"Ragdoll\"><AllMotor Type=\"Bad\"/><TwistMotor ") + spring + "/></Constraint>",
         pk::ConstraintType::Ragdoll, false, false, false},
        {std::string("<Constraint Type=\"Hinge\" Axis=\"(0; 0; 1)\" MinLimit=\"-30\" MaxLimit=\"45\"><Motor ") + spring +
             "/></Constraint>",
         pk::ConstraintType::Hinge, true, false, false},
        {"<Constraint Type=\"Hinge\" Axis=\"(0; 0; 1)\"/>", pk::ConstraintType::Hinge, false, false, false},
        {std::string("<Constraint Type=\"Prismatic\" Axis=\"(0; 1; 0)\" MinLimit=\"-1\" MaxLimit=\"2\"><Motor ") + spring +
             "/></Constraint>",
         pk::ConstraintType::Prismatic, true, false, false},
        {"<Constraint Type=\"Fixed\"/>", pk::ConstraintType::Fixed, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constraint);
        std::string log;
        PHYSICS_MODEL* m = Load(withConstraint(c.constraint).c_str(), &log);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->m_Constraints.size(), 1u);
        pk::Constraint* con = m->m_Constraints[0];
        EXPECT_EQ(con->GetBodyA(), m->m_Bodies[1]);  // the child first, its parent second
        EXPECT_EQ(con->GetBodyB(), m->m_RootBody);
        pk::ConstraintData* d = Inner(con);
        // Fatal on purpose: the casts below depend on the inner data having the kind the row
        // names.
        ASSERT_EQ(d->GetType(), c.type);
        if (c.type == pk::ConstraintType::Ragdoll) {
            auto* r = static_cast<pk::RagdollData*>(d);
            EXPECT_EQ(r->hasAxisMotor[pk::RagdollData::kTwist], c.twist);
            EXPECT_EQ(r->hasAxisMotor[pk::RagdollData::kCone], c.cone);
            EXPECT_EQ(r->hasAxisMotor[pk::RagdollData::kPlane], c.plane);
            // Expected to be true in each ragdoll row, including the one where no motor slot was
            // filled. Whether a motor exists is told by hasAxisMotor, not by this flag.
            EXPECT_TRUE(r->motorActive);
            // Defaults in radians: plane -90..90, cone 90, no twist.
            EXPECT_NEAR(r->planeMin, -1.5707964f, 1e-5f);
            EXPECT_NEAR(r->cone, 1.5707964f, 1e-5f);
            EXPECT_EQ(r->twistMin, 0.0f);
            if (c.twist) {
                EXPECT_FLOAT_EQ(r->motors[pk::RagdollData::kTwist].spring, 40);
            }
        } else if (c.type == pk::ConstraintType::Hinge) {
            auto* h = static_cast<pk::HingeData*>(d);
            EXPECT_EQ(h->hasMotor && h->motorActive, c.twist);
            // Holds for the hinge row without MinLimit and MaxLimit too, so a hinge is limited
            // whether or not the XML gives limits.
            EXPECT_TRUE(h->limited);
            if (c.twist) {
                // Hinge limits are written in degrees and stored in radians: -30 becomes about
                // -0.524 and 45 about 0.785.
                EXPECT_NEAR(h->minAngle, -30 * 0.017453292f, 1e-5f);
                EXPECT_NEAR(h->maxAngle, 45 * 0.017453292f, 1e-5f);
                EXPECT_FLOAT_EQ(h->motor.damping, 4);
                EXPECT_FLOAT_EQ(h->motor.maxForce, 3.40282e+38f);
            }
        } else if (c.type == pk::ConstraintType::Prismatic) {
            auto* p = static_cast<pk::PrismaticData*>(d);
            EXPECT_TRUE(p->hasMotor && p->motorActive);
            // Prismatic limits are distances and are stored as written, unlike the angles of a
            // hinge.
            EXPECT_FLOAT_EQ(p->minDistance, -1);
            EXPECT_FLOAT_EQ(p->maxDistance, 2);
        }
        // The model joins and leaves a world whole.
        m->AddToWorld(&world);
        // The fixed root counts as an entity as well, hence 2. The zero counts after removal
        // matter to the next row, which uses the same world and expects to find it empty.
        EXPECT_EQ(world.GetNumEntities(), 2);
        EXPECT_EQ(world.GetNumConstraints(), 1);
        EXPECT_EQ(m->GetWorld(), &world);
        Steps(2);
        m->RemoveFromWorld();
        EXPECT_EQ(world.GetNumEntities(), 0);
        EXPECT_EQ(world.GetNumConstraints(), 0);
    }
}

TEST_F(PhysicsModel, MotorCallbackAndBreakCallbackRecord) {
    gravik::PHYSICS_MODEL_CALLBACKS cb;
    // The callbacks are lambdas without captures, so the counters have to be static for them to
    // reach. They are reset on the next line because statics keep their values if the test is run
    // again in the same process.
    static int motors = 0, breakables = 0, breaks = 0;
    motors = breakables = breaks = 0;
    // The callback edits the values through the pointers before the motor is built: the spring of
    // 3 in the XML must come out as 6 further down.
    cb.m_MotorCallback = [](const pugi::xml_node&, float* spring, float* damping, void*) {
        ++motors;
        *spring *= 2;
        *damping *= 2;
    };
    // The XML has no BreakOffThreshold, yet this is called, and the threshold it writes is enough
    // to make the hinge breakable. Without it the constraint would be a bare hinge and the type
    // check below would fail.
    cb.m_BreakableCallback = [](const pugi::xml_node&, float* threshold, void*) {
        ++breakables;
        *threshold = 0.05f;  // below the arm's weight per step
    };
    // The constraint stores the address of this record in userData, so the record must stay alive
    // and in place for as long as the model is being stepped. The 7 is handed back on a break; a
    // total of 7 therefore means exactly one call, and 14 would mean two.
    gravik::CONSTRAINT_BREAK_CALLBACK record{[](const pk::ConstraintEvent&, uint32_t v) { breaks += int(v); }, 7};
    std::string xml = Model(std::string("<Body>") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" + kBox +
                            "<Constraint Type=\"Hinge\" Axis=\"(0; 0; 1)\" MinLimit=\"-10\" MaxLimit=\"10\">"
                            "<Motor Type=\"Spring\" Spring=\"3\" Damping=\"1\"/></Constraint></Body></Body>");
    PHYSICS_MODEL* m = Load(xml.c_str(), nullptr, nullptr, &cb, &record);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(motors, 1);
    EXPECT_EQ(breakables, 1);
    pk::Constraint* c = m->m_Constraints[0];
    ASSERT_EQ(c->GetData()->GetType(), pk::ConstraintType::Breakable);
    EXPECT_EQ(c->userData, reinterpret_cast<uintptr_t>(&record));
    EXPECT_FLOAT_EQ(static_cast<pk::HingeData*>(Inner(c))->motor.spring, 6);

    // The wrapper hands the break to the record.
    gravik::PHYSICS_WORLD physicsWorld;
    m->AddToWorld(physicsWorld.GetWorld());
    // Gives the joint up to two seconds to fail and stops at the first break, so a hinge that
    // holds ends in a failed check and not in an endless loop.
    for (int i = 0; i < 120 && !c->IsBroken(); ++i) physicsWorld.GetWorld()->StepDeltaTime(kStep);
    EXPECT_TRUE(c->IsBroken());
    EXPECT_EQ(breaks, 7);
    // physicsWorld is a local that is destroyed before the fixture deletes the model, so the model
    // has to leave it here.
    m->RemoveFromWorld();
}

// --- welds -------------------------------------------------------------------------------
TEST_F(PhysicsModel, WeldsKeepDistanceAndOrientation) {
    // Builds a body by hand and puts it in the fixture's world; a mass of 0 makes it fixed. The
    // shape reference from its creation is dropped once the body exists, while the body's own
    // reference stays with the caller and is released at the end of the test.
    auto box = [&](const pk::Transform& t, float mass) {
        pk::Shape* s = pk::CreateBoxShape({0.3f, 0.3f, 0.3f});
        pk::RigidBodyInfo info;
        info.shape = s;
        info.mass = mass;
        info.motion = mass > 0 ? pk::MotionType::Dynamic : pk::MotionType::Fixed;
        info.transform = t;
        auto* b = new pk::RigidBody(info);
        s->RemoveReference();
        world.AddEntity(b);
        return b;
    };
    // The quaternion holds the sine and cosine of half the angle, so 0.4 means a turn of 0.8
    // radians about y. Starting out turned and away from the anchor shows that a weld keeps the
    // relative pose and does not pull the bodies together.
    pk::Transform turned{{0, std::sin(0.4f), 0, std::cos(0.4f)}, {3, 5, 1}};
    pk::RigidBody* anchor = box({{0, 0, 0, 1}, {0, 5, 0}}, 0);
    pk::RigidBody* full = box(turned, 1);
    pk::RigidBody* angular = box({turned.rotation, {0, 5, 4}}, 1);
    // The flag chooses the kind of weld: false holds position and orientation, true holds
    // orientation alone.
    auto* fullData = new gravik::gravikFixedConstraintData(false);
    // The bodies must already stand where they belong, since the weld keeps the pose they have to
    // each other at this point. Mind the argument order: the anchor comes first here but second in
    // the constraint.
    gravik::gravikFixedConstraintData::SetBodies(anchor, full, fullData);
    auto* angularData = new gravik::gravikFixedConstraintData(true);
    gravik::gravikFixedConstraintData::SetBodies(anchor, angular, angularData);
    auto* c1 = new pk::Constraint(full, anchor, fullData);
    auto* c2 = new pk::Constraint(angular, anchor, angularData);
    world.AddConstraint(c1);
    world.AddConstraint(c2);
    // In 1.5 seconds a free body falls about 11 units. That takes the angular-only box from height
    // 5 to well below 2, while the fully welded one must stay within 0.03 of its start.
    Steps(90);
    // The full weld holds the pose it had, apart from the anchor.
    EXPECT_NEAR(pm::Vec3Length(full->GetPosition() - pm::Vec3{3, 5, 1}), 0, 0.03f);
    // A quaternion and its negative describe the same rotation, so the sign of the dot product is
    // removed. A value of 0.999 corresponds to a turn of about 5 degrees, which is the largest
    // error accepted.
    EXPECT_NEAR(std::fabs(pm::QuatDot(full->GetRotation(), turned.rotation)), 1, 1e-3f);
    // The angular-only weld lets it fall but not turn.
    EXPECT_LT(angular->GetPosition().y, 2);
    EXPECT_NEAR(std::fabs(pm::QuatDot(angular->GetRotation(), turned.rotation)), 1, 1e-3f);
    // Taken apart in reverse order of building: the constraints leave the world first, then their
    // data is released, and the bodies go last, so no constraint in the world refers to a body
    // that has been removed.
    for (pk::Constraint* c : {c1, c2}) {
        world.RemoveConstraint(c);
        c->RemoveReference();
    }
    fullData->RemoveReference();
    angularData->RemoveReference();
    for (pk::RigidBody* b : {anchor, full, angular}) {
        world.RemoveEntity(b);
        b->RemoveReference();
    }
}

// --- frames ------------------------------------------------------------------------------
TEST_F(PhysicsModel, FrameLinksFollowBodiesAndKeepScale) {
    // The hand's frame is scaled (2, 1, 1) by its parent chain.
    ASSERT_TRUE(data.Write("scaled.x", TestMesh(pm::MatrixMultiply(pm::MatrixScaling(2, 1, 1), pm::MatrixTranslation(2, 0, 0)))));
    std::string xml = "<PhysicsModel><Model Mesh=\"scaled.x\"/><Body ModelFrame=\"Root\">" + std::string(kBox) +
                      "<Body ModelFrame=\"Hand\" Mass=\"1\">" + kBox + "<Constraint Type=\"Fixed\"/></Body>" +
                      "<Body ModelFrame=\"Hand\" Mass=\"1\">" + kBox + "<Constraint Type=\"Fixed\"/></Body></Body>" +
                      "</PhysicsModel>";
    // The placement is given to the loader, not applied afterwards. Linked bodies start at their
    // frame's place moved by it, which is where the hand's height of 10 comes from.
    pm::Matrix at = pm::MatrixTranslation(0, 10, 0);
    PHYSICS_MODEL* m = Load(xml.c_str(), nullptr, nullptr, nullptr, nullptr, at);
    ASSERT_NE(m, nullptr);
    // Two bodies name the hand; only the first drives it.
    ASSERT_EQ(m->m_FrameLinks.size(), 2u);
    // The second hand body is still part of the model, with its constraint; it merely gets no
    // link. The two links are those of the root and the first hand.
    EXPECT_EQ(m->m_Bodies.size(), 3u);
    const FRAME_BODY_LINK& hand = m->m_FrameLinks[1];
    EXPECT_EQ(hand.m_Frame->m_Name, "Hand");
    EXPECT_NEAR(hand.m_Scale.x, 2, 1e-5f);
    EXPECT_NEAR(hand.m_Scale.y, 1, 1e-5f);
    EXPECT_FALSE(hand.m_Frame->m_Relative);
    // Bodies start at their frames without the scale: hand at 2 + 1 x 2 = 4.
    EXPECT_NEAR(hand.m_Body->GetPosition().x, 4, 1e-4f);
    EXPECT_NEAR(hand.m_Body->GetPosition().y, 10, 1e-4f);
    // A body without a link is not placed by its frame and does not receive the model's placement
    // either: it is expected at the origin, not at height 10.
    pk::RigidBody* unlinked = m->m_Bodies[2];
    EXPECT_NEAR(pm::Vec3Length(unlinked->GetPosition()), 0, 1e-5f);

    // FindBodyByFrame climbs to an ancestor's body.
    EXPECT_EQ(m->FindBodyByFrame("Hand"), hand.m_Body);
    EXPECT_EQ(m->FindBodyByFrame("Arm"), m->m_RootBody);
    EXPECT_EQ(m->FindBodyByFrame("Spare"), m->m_RootBody);
    // An unknown name gives null. The climb to an ancestor needs a frame to start from, so there
    // is no fallback to the root body here.
    EXPECT_EQ(m->FindBodyByFrame("Nothing"), nullptr);

    // Moving keeps the frame's scale.
    m->MoveBodies(pm::MatrixMultiply(pm::MatrixRotationY(0.5f), pm::MatrixTranslation(1, 0, 0)));
    // A copy taken after the move. The scale must survive in the frame's own axes: after the turn
    // about y its x scale is still 2 and its z scale still 1.
    pm::Matrix w = hand.m_Frame->m_World;
    pm::Vec3 s = gravik::GetMatrixScale(w);
    EXPECT_NEAR(s.x, 2, 1e-4f);
    EXPECT_NEAR(s.z, 1, 1e-4f);
    pm::Vec3 p = hand.m_Body->GetPosition();
    EXPECT_NEAR(w._41, p.x, 1e-4f);
    EXPECT_NEAR(w._43, p.z, 1e-4f);
    // The move is applied after the present pose, in world space. The hand at (4, 10, 0) turns
    // about the world's y axis and then shifts by 1, so x becomes 4 times cos 0.5 plus 1, about
    // 4.51.
    pm::Matrix expected = pm::MatrixMultiply(pm::MatrixTranslation(4, 10, 0),
                                             pm::MatrixMultiply(pm::MatrixRotationY(0.5f), pm::MatrixTranslation(1, 0, 0)));
    EXPECT_NEAR(p.x, expected._41, 1e-4f);
    EXPECT_NEAR(p.z, expected._43, 1e-4f);

    // In a world: frames follow awake bodies, sleeping ones leave them alone.
    m->AddToWorld(&world);
    Steps(20);
    m->Process(0);
    // Compared with the approximate transform and not with GetPosition, because that is the pose
    // the frame is expected to follow after stepping.
    EXPECT_NEAR(hand.m_Frame->m_World._42, hand.m_Body->GetApproxTransform().translation.y, 1e-4f);
    m->m_RootBody->RequestDeactivation();
    hand.m_Body->RequestDeactivation();
    // A height the simulation would not produce. If Process wrote the frame of a sleeping body,
    // this value would be overwritten.
    hand.m_Frame->m_World._42 = 123;
    // Deactivation is a request and may not take effect at once. While the body is still awake,
    // Process may rightly move the frame, so the check is skipped.
    if (!hand.m_Body->IsActive()) {
        m->Process(0);
        EXPECT_EQ(hand.m_Frame->m_World._42, 123);
    }
}

TEST_F(PhysicsModel, FailedBodyLeavesNoLink) {
    // The arm's body names an existing frame and has a valid shape; just its constraint type is
    // unknown. It therefore fails late, when a link to the frame could already have been made.
    std::string xml = Model(std::string("<Body ModelFrame=\"Root\">") + kBox + "<Body ModelFrame=\"Arm\" Mass=\"1\">" +
                            kBox + "<Constraint Type=\"Wrong\"/></Body></Body>");
    int before = 0;
    {
        // A model without any bodies on the same mesh supplies the normal reference count of the
        // arm's frame. The inner block destroys it before the real load, so the two do not
        // overlap.
        PHYSICS_MODEL plain("plain", gravik::RESOURCES::GetInstance()->GetMesh("test.x", nullptr, false));
        before = plain.FindFrame("Arm")->m_RefCount;
    }
    PHYSICS_MODEL* m = Load(xml.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_FrameLinks.size(), 1u);
    EXPECT_EQ(m->m_FrameLinks[0].m_Frame->m_Name, "Root");
    // An equal count shows that the failed body left no use of the frame behind. A leftover count
    // would make the frame look referenced.
    EXPECT_EQ(m->FindFrame("Arm")->m_RefCount, before);
    EXPECT_EQ(m->FindBodyByFrame("Arm"), m->m_RootBody);
    m->Process(0);  // touches only live bodies
}

TEST_F(PhysicsModel, AddonRootTiesToTheParentBody) {
    pk::Shape* s = pk::CreateBoxShape({1, 1, 1});
    pk::RigidBodyInfo info;
    info.shape = s;
    info.mass = 10;
    // The chassis stands for a body owned outside the model. It never enters a world here, since
    // the test is about how the model is joined to it.
    auto* chassis = new pk::RigidBody(info);
    s->RemoveReference();
    std::string xml = Model(std::string("<Body ModelFrame=\"Root\" Mass=\"2\">") + kBox +
                            "<Constraint Type=\"Fixed\" MalleableStrength=\"0.3\"/></Body>");
    // With a parent given, the root's constraint is no longer ignored as in the loader table: it
    // ties the root, as the first body, to the chassis.
    PHYSICS_MODEL* m = Load(xml.c_str(), nullptr, chassis);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_Constraints.size(), 1u);
    EXPECT_EQ(m->m_Constraints[0]->GetBodyB(), chassis);
    // Without a constraint an addon cannot hang on its parent.
    std::string log;
    // The same rule as for child bodies, but here the failing body is the root, so no model
    // results.
    EXPECT_EQ(Load(Model(std::string("<Body Mass=\"2\">") + kBox + "</Body>").c_str(), &log, chassis), nullptr);
    EXPECT_TRUE(Has(log, "Physics| Cant load attached body: no constraint description."));
    // The models go first because a constraint refers to the chassis, and the chassis is released
    // right after. Clearing the vector keeps the fixture from deleting them again.
    for (PHYSICS_MODEL* model : models) delete model;
    models.clear();
    chassis->RemoveReference();
}

TEST_F(PhysicsModel, CollisionMeshBoxes) {
    gravik::PHYSICS_MODEL_CALLBACKS cb;
    // Unrotated frame: translated by centre + frame offset, small components dropped.
    pk::Shape* plain = gravik::CreateCollisionBoxShape({-1, -1, -1}, {1, 1, 1}, pm::MatrixIdentity(), cb);
    // With its centre on the origin and an identity frame there is nothing to offset, so a plain
    // box comes back without a wrapping shape.
    EXPECT_EQ(plain->GetType(), pk::ShapeType::Box);
    plain->RemoveReference();
    // The corners give a centre of (1, 0, 0) and a half size of 1, and the frame adds 3 in y. The
    // shape should therefore span 0 to 2 in x and 2 to 4 in y.
    pk::Shape* moved = gravik::CreateCollisionBoxShape({0, -1, -1}, {2, 1, 1}, pm::MatrixTranslation(0, 3, 0), cb);
    pm::Vec3 mn, mx;
    moved->GetAabb(pk::Transform(), &mn, &mx);
    EXPECT_NEAR(mn.x, 0, 0.06f);
    EXPECT_NEAR(mx.y, 4, 0.06f);
    moved->RemoveReference();
    // The box callback scales the box and reports a scale for the frame's offset.
    cb.m_BoxCallback = [](const pugi::xml_node& node, pm::Vec3* half, pm::Vec3* t, void*, float* frameScale) {
        // The box comes from the mesh and not from an XML element, so the callback receives an
        // empty node and must not expect attributes on it.
        EXPECT_TRUE(node.empty());
        *half = *half * 0.5f;
        *t = *t * 0.5f;
        *frameScale = 0.5f;
    };
    // Halving gives a centre of (0.5, 0, 0) and a half size of 0.5, and the frame's offset of 4
    // shrinks to 2. The result spans 0 to 1 in x and 1.5 to 2.5 in y; without the frame scale y
    // would start at 3.5.
    pk::Shape* scaled = gravik::CreateCollisionBoxShape({0, -1, -1}, {2, 1, 1}, pm::MatrixTranslation(0, 4, 0), cb);
    scaled->GetAabb(pk::Transform(), &mn, &mx);
    EXPECT_NEAR(mx.x, 1.0f, 0.06f);
    EXPECT_NEAR(mn.y, 1.5f, 0.06f);
    scaled->RemoveReference();
}

}  // namespace

// --- shapes from the mesh's collision containers -----------------------------------------------
struct MeshShapes : PhysicsModel {
    void SetUp() override {
        // The base class has to run first, as it checks the mesh folder that the generated files
        // go into.
        PhysicsModel::SetUp();
        // Arguments for the mesh generator: the kind, the file name and three sizes. The crate is
        // made with the kind "box", so its frame is called "box" as well, and bodies on crate.x
        // must name that frame. The lists are copied per turn because the file name is then
        // replaced by its full path.
        for (std::vector<std::string> args : {std::vector<std::string>{"box", "box.x", "2", "1", "3"},
                                              std::vector<std::string>{"box", "crate.x", "0.5", "0.5", "0.5"},
                                              std::vector<std::string>{"ramp", "ramp.x", "4", "1", "2"}}) {
            args[1] = (data.MeshFolder() / args[1]).string();
            ASSERT_EQ(meshtest::RunMeshgen(args), 0);
        }
    }
};

TEST_F(MeshShapes, BoxesStayBoxesMeshesBecomeHullsWhenTheyMove) {
    // Volumes follow from the generated sizes: 2 by 1 by 3 is 6 for the box, and half of 4 by 1 by
    // 2 is 4 for the ramp. A volume of 0 means it is not checked, as for the fixed ramp, which
    // stays a triangle mesh. With a mass the ramp becomes a hull instead.
    struct Case {
        const char* mesh;
        const char* mass;
        pk::ShapeType type;
        float volume;
        pm::Vec3 min, max;
        int boxCalls, meshCalls;
    } cases[] = {
        // meshgen's box stands on its frame's origin: a box moved up by half its height.
        {"box", "0", pk::ShapeType::Compound, 6, {-1, 0, -1.5f}, {1, 1, 1.5f}, 1, 0},
        {"box", "5", pk::ShapeType::Compound, 6, {-1, 0, -1.5f}, {1, 1, 1.5f}, 1, 0},
        {"ramp", "0", pk::ShapeType::Mesh, 0, {0, 0, -1}, {4, 1, 1}, 0, 1},
        {"ramp", "5", pk::ShapeType::ConvexHull, 4, {0, 0, -1}, {4, 1, 1}, 0, 1},
    };
    // Counts the callbacks of one row. It travels through m_UserContext, which lets lambdas
    // without captures reach it, and starts from zero with each row.
    struct Calls {
        int box = 0, mesh = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mesh) + " mass " + c.mass);
        Calls calls;
        gravik::PHYSICS_MODEL_CALLBACKS cb;
        cb.m_UserContext = &calls;
        cb.m_BoxCallback = [](const pugi::xml_node& node, pm::Vec3*, pm::Vec3*, void* context, float*) {
            EXPECT_TRUE(node.empty());
            ++static_cast<Calls*>(context)->box;
        };
        cb.m_MeshCallback = [](const pugi::xml_node& node, void* context) {
            EXPECT_TRUE(node.empty());
            ++static_cast<Calls*>(context)->mesh;
        };
        // The body has no Shape element, so whatever shape it gets comes from the mesh's collision
        // containers. The frame has the same name as the mesh file without its extension.
        std::string xml = std::string("<PhysicsModel><Model Mesh=\"") + c.mesh + ".x\"/><Body ModelFrame=\"" + c.mesh +
                          "\" Mass=\"" + c.mass + "\"/></PhysicsModel>";
        PHYSICS_MODEL* m = Load(xml.c_str(), nullptr, nullptr, &cb);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(calls.box, c.boxCalls);
        EXPECT_EQ(calls.mesh, c.meshCalls);
        const pk::Shape* s = m->m_RootBody->GetShape();
        EXPECT_EQ(s->GetType(), c.type);
        if (c.volume > 0) {
            EXPECT_NEAR(s->GetVolume(), c.volume, 0.3f);
        }
        pm::Vec3 mn, mx;
        s->GetAabb(pk::Transform(), &mn, &mx);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR((&mn.x)[k], (&c.min.x)[k], 0.1f) << k;
            EXPECT_NEAR((&mx.x)[k], (&c.max.x)[k], 0.1f) << k;
        }
    }
}

TEST_F(MeshShapes, MeshAndXmlShapesTogetherAndACrateRestsOnTheRamp) {
    // The ramp's collision mesh is fixed; a crate from the box mesh (plus a
    // sphere of its own) is dropped on the slope and stays there.
    PHYSICS_MODEL* ramp = Load("<PhysicsModel><Model Mesh=\"ramp.x\"/><Body ModelFrame=\"ramp\"/></PhysicsModel>");
    ASSERT_NE(ramp, nullptr);
    // At x = 3 the slope is 0.75 high, so the crate starts slightly above it at 0.9 and drops only
    // a little. Its sphere of radius 0.2 around height 0.25 fits inside the box of side 0.5, so
    // the contact with the ramp is made by the box.
    PHYSICS_MODEL* crate = Load(
        "<PhysicsModel><Model Mesh=\"crate.x\"/><Body ModelFrame=\"box\" Mass=\"10\" Friction=\"1\">"
        "<Shape><Sphere Radius=\"0.2\" Translation=\"(0; 0.25; 0)\"/></Shape></Body></PhysicsModel>",
        nullptr, nullptr, nullptr, nullptr, pm::MatrixTranslation(3, 0.9f, 0));
    ASSERT_NE(crate, nullptr);
    // Having both sources in one compound shows that an XML shape is added to the mesh's shapes
    // and does not replace them.
    EXPECT_EQ(crate->m_RootBody->GetShape()->GetType(), pk::ShapeType::Compound);
    ramp->AddToWorld(&world);
    crate->AddToWorld(&world);
    Steps(180);
    // Without the ramp's shape the crate would fall through; it sits on the
    // slope (x / 4 high) instead.
    pm::Vec3 p = crate->m_RootBody->GetPosition();
    // The lower bound on x keeps the crate on the ramp and away from its foot. The bounds on y
    // follow the slope: at x = 3 they allow 0.70 to 1.35, while three seconds of free fall would
    // take it more than 40 units down.
    EXPECT_GT(p.x, 0.5f);
    EXPECT_GT(p.y, p.x / 4 - 0.05f);
    EXPECT_LT(p.y, p.x / 4 + 0.6f);
}

TEST_F(MeshShapes, TheMeshComesFromTheResourcesWithItsType) {
    const char* xml = "<PhysicsModel><Model Mesh=\"box.x\"/><Body ModelFrame=\"box\"/></PhysicsModel>";
    ASSERT_TRUE(doc.load_string(xml));
    // The direct calls below bypass Load, which passes no mesh type and no factory, so this test
    // needs a capture of its own.
    qmtest::LogCapture log;
    // A typeless mesh is refused where a type is expected; a missing one gives no model.
    EXPECT_EQ(gravik::LoadPhysicsModel("m", nullptr, doc.child("PhysicsModel"), pm::MatrixIdentity(), "PlantActor",
                                       nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_TRUE(meshtest::HasLine(log.Lines(), "Mesh| Incorrect mesh 'box.x' type (), expected 'PlantActor'."));
    // A second document, because doc is read once more for the factory call further down.
    pugi::xml_document missing;
    ASSERT_TRUE(missing.load_string("<PhysicsModel><Model Mesh=\"none.x\"/><Body/></PhysicsModel>"));
    EXPECT_EQ(gravik::LoadPhysicsModel("m", nullptr, missing.child("PhysicsModel"), pm::MatrixIdentity(), nullptr,
                                       nullptr, nullptr, nullptr),
              nullptr);
    // The factory gets the mesh; the model mirrors its frames and holds a reference.
    static gravik::XMESH* seen = nullptr;
    PHYSICS_MODEL* m = gravik::LoadPhysicsModel(
        "m", nullptr, doc.child("PhysicsModel"), pm::MatrixIdentity(), nullptr, nullptr,
        [](const char* name, gravik::XMESH* mesh) {
            // The factory has no captures, so the mesh is handed out through a static; the test
            // then compares it with the one the model holds.
            seen = mesh;
            return new PHYSICS_MODEL(name, mesh);
        },
        nullptr);
    ASSERT_NE(m, nullptr);
    // Load did not create this model, so it is registered by hand for the fixture to delete.
    models.push_back(m);
    EXPECT_EQ(m->m_Mesh, seen);
    // The frame that carries the collision box is found by name in the model, so the mirrored
    // frames include it along with the frame the body uses.
    EXPECT_NE(m->FindFrame("box_collision"), nullptr);
}

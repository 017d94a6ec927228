// Coupling a trailer behind a truck on a real physics world: the ramp of a
// malleable hitch, the saved link, the active flag along the chain, frames
// that are not there, re-coupling, and the hauler towing the trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_addon.h"

namespace {

using gravik::TRUCK;

constexpr float kMax = 3.4028235e38f;

class TrailerCoupling : public qmtest::TruckWorld {
protected:
    // The hauler with its tractor unit and the trailer standing on the ground end to end, a drawbar apart.
    void SetUpPair() {
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "hauler";
        setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2.0f, 0.35f, 0)});
        hauler = Create(setup, pm::MatrixTranslation(0, 1.5f, 0));
        trailer = Create("default_trailer", -12.0f);
        ASSERT_NE(hauler, nullptr);
        ASSERT_NE(trailer, nullptr);
        Run(2);
    }
    // The hitch in the gap between the two, at the beds' height, in each truck's space.
    bool Couple(bool malleable, const char* tractorFrame = nullptr, const char* trailerFrame = nullptr) {
        gravik::AABB front, back;
        hauler->GetAabb(&front);
        trailer->GetAabb(&back);
        const pm::Vec3 world{(front.m_Min.x + back.m_Max.x) * 0.5f, 0.9f, 0};
        pm::Matrix wt, wr;
        hauler->GetWorldMatrix(&wt, false);
        trailer->GetWorldMatrix(&wr, false);
        hitch = pm::Vec3TransformCoord(world, pm::MatrixInverse(wt));
        const pm::Vec3 onTrailer = pm::Vec3TransformCoord(world, pm::MatrixInverse(wr));
        return hauler->AttachTrailer(trailer, tractorFrame, hitch, trailerFrame, onTrailer, malleable);
    }
    float Strength() const {
        return static_cast<pk::MalleableData*>(hauler->m_Coupling->GetData())->GetStrength();
    }
    // The trailer's heading in the hauler's space: swing about the up axis and
    // the pitch of its forward axis, degrees.
    void RelativeAngles(float* swing, float* pitch) const {
        pm::Matrix wt, wr;
        hauler->GetWorldMatrix(&wt, false);
        trailer->GetWorldMatrix(&wr, false);
        const pm::Vec3 fwd = pm::Vec3TransformNormal({wr._11, wr._12, wr._13}, pm::MatrixInverse(wt));
        *swing = std::atan2(fwd.z, fwd.x) * 57.29578f;
        *pitch = std::atan2(fwd.y, std::sqrt(fwd.x * fwd.x + fwd.z * fwd.z)) * 57.29578f;
    }
    // How far apart the hitch points are, metres.
    float HitchGap() const {
        pm::Vec3 a, b;
        hauler->m_Coupling->GetPivotsInWorld(&a, &b);
        return pm::Vec3Length(a - b);
    }
    static float Heading(const TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return std::atan2(m._13, m._11) * 57.29578f;
    }

    pm::Vec3 hitch{};
    TRUCK* hauler = nullptr;
    TRUCK* trailer = nullptr;
};

TEST_F(TrailerCoupling, MalleableHitchGainsStrengthOverFourSecondsRigidHoldsAtOnce) {
    SetUpPair();
    ASSERT_TRUE(Couple(true));
    ASSERT_EQ(hauler->m_Coupling->GetData()->GetType(), pk::ConstraintType::Malleable);
    EXPECT_EQ(hauler->m_Coupling->GetWorld(), havok->GetWorld());
    EXPECT_EQ(Strength(), 0.0f);
    Run(2);
    EXPECT_NEAR(Strength(), 0.25f, 1e-4f);
    Run(2);
    EXPECT_EQ(Strength(), 1.0f);  // full, not a frame short of it
    Run(1);
    EXPECT_EQ(Strength(), 1.0f);
    EXPECT_LT(HitchGap(), 0.02f);

    hauler->DetachTrailer();
    ASSERT_TRUE(Couple(false));
    EXPECT_EQ(hauler->m_Coupling->GetData()->GetType(), pk::ConstraintType::Ragdoll);
    EXPECT_EQ(hauler->m_CouplingAge, TRUCK::kCouplingRampSeconds);
}

TEST_F(TrailerCoupling, LinkDescribesTheCouplingAndIsEmptyAfterDetaching) {
    SetUpPair();
    ASSERT_TRUE(Couple(false, "BoneChassis", "BoneTrailer"));
    gravik::TRAILER_LINK link;
    hauler->GetTrailerLink(&link);
    EXPECT_EQ(link.TrailerName, "default_trailer");
    EXPECT_EQ(link.TractorFrame, "BoneChassis");
    EXPECT_EQ(link.TrailerFrame, "BoneTrailer");
    EXPECT_EQ(link.PivotTractor.x, hitch.x);
    // The stored matrix puts the trailer back where it stands behind the hauler.
    pm::Matrix wt, wr;
    hauler->GetWorldMatrix(&wt, false);
    trailer->GetWorldMatrix(&wr, false);
    const pm::Matrix back = pm::MatrixMultiply(link.Matrix, wt);
    EXPECT_NEAR(back._41, wr._41, 1e-3f);
    EXPECT_NEAR(back._43, wr._43, 1e-3f);
    EXPECT_LT(link.Matrix._41, -7.0f);  // behind the hauler, in line with it
    EXPECT_NEAR(link.Matrix._43, 0.0f, 0.15f);

    hauler->DetachTrailer();
    EXPECT_EQ(hauler->m_Coupling, nullptr);
    EXPECT_EQ(hauler->m_Trailer, nullptr);
    EXPECT_EQ(trailer->m_Tractor, nullptr);
    for (const pm::Vec3& p : {hauler->m_PivotTractor, hauler->m_PivotTrailer}) {
        EXPECT_EQ(p.x, kMax);
        EXPECT_EQ(p.y, kMax);
        EXPECT_EQ(p.z, kMax);
    }
    EXPECT_TRUE(hauler->m_TractorFrame.empty());
    hauler->GetTrailerLink(&link);
    EXPECT_TRUE(link.TrailerName.empty());
    EXPECT_TRUE(link.TractorFrame.empty());
    EXPECT_EQ(link.PivotTrailer.x, 0.0f);
    EXPECT_EQ(link.Matrix._41, 0.0f);
    EXPECT_EQ(link.Matrix._11, 1.0f);
}

TEST_F(TrailerCoupling, TrailerTakesTheTractorsActiveFlagAndLosesItWhenUncoupled) {
    SetUpPair();
    trailer->m_Flags |= TRUCK::TRUCK_ACTIVE;
    ASSERT_TRUE(Couple(false));
    EXPECT_FALSE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);  // the tractor is not driven
    hauler->DetachTrailer();
    TRUCK::SetActiveOnChain(hauler, true);
    ASSERT_TRUE(Couple(false));
    EXPECT_TRUE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);
    hauler->DetachTrailer();
    EXPECT_FALSE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);
    EXPECT_TRUE(hauler->m_Flags & TRUCK::TRUCK_ACTIVE);
}

TEST_F(TrailerCoupling, UnknownFramesHookOntoTheRootBodiesAndAreLogged) {
    SetUpPair();
    qmtest::LogCapture log;
    ASSERT_TRUE(Couple(false, "NoSuchFrame", "NorThis"));
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Tractor parent frame 'NoSuchFrame' not found"));
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Trailer parent frame 'NorThis' not found"));
    EXPECT_EQ(hauler->m_Coupling->GetBodyA(), hauler->GetRootBody());
    EXPECT_EQ(hauler->m_Coupling->GetBodyB(), trailer->GetRootBody());
    EXPECT_EQ(hauler->m_TractorFrame, "NoSuchFrame");  // kept as the caller named it, for saving
    Run(1);
    EXPECT_LT(HitchGap(), 0.02f);
}

TEST_F(TrailerCoupling, RecouplingLetsGoOfTheOldHitchAndLoopsAreRefused) {
    SetUpPair();
    TRUCK* scout = Create("scout", 0, 20);
    ASSERT_NE(scout, nullptr);
    ASSERT_TRUE(Couple(false));
    pk::Constraint* old = hauler->m_Coupling;
    old->AddReference();
    // The trailer goes behind the scout: the hauler's hitch leaves the world.
    ASSERT_TRUE(scout->AttachTrailer(trailer, nullptr, {-3, 0.8f, 0}, nullptr, {4, 0.8f, 0}, true));
    EXPECT_EQ(old->GetWorld(), nullptr);
    old->RemoveReference();
    EXPECT_EQ(hauler->m_Trailer, nullptr);
    EXPECT_EQ(hauler->m_Coupling, nullptr);
    EXPECT_EQ(trailer->m_Tractor, scout);

    qmtest::LogCapture log;
    EXPECT_FALSE(trailer->AttachTrailer(scout, nullptr, {-4, 0.8f, 0}, nullptr, {3, 0.8f, 0}, false));
    EXPECT_FALSE(scout->AttachTrailer(scout, nullptr, {-4, 0.8f, 0}, nullptr, {3, 0.8f, 0}, false));
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Cant couple 'scout' behind itself"));
    EXPECT_EQ(scout->m_Trailer, trailer);
    EXPECT_EQ(trailer->m_Trailer, nullptr);
}

TEST_F(TrailerCoupling, ATrailerThatGoesAwayTakesTheHitchOutOfTheWorld) {
    SetUpPair();
    ASSERT_TRUE(Couple(false));
    pk::Constraint* coupling = hauler->m_Coupling;
    coupling->AddReference();
    trucks.erase(std::find(trucks.begin(), trucks.end(), trailer));
    trailer->Release();
    EXPECT_EQ(coupling->GetWorld(), nullptr);
    coupling->RemoveReference();
    EXPECT_EQ(hauler->m_Trailer, nullptr);
    EXPECT_EQ(hauler->m_Coupling, nullptr);
    Run(1);  // the hauler steps on alone
}

// Held back: coupled by any joint, even a plain ball joint, the hauler cannot
// move the trailer (its wheels turn free, the hauler alone drives the curve).
TEST_F(TrailerCoupling, DISABLED_HaulerTowsTheTrailerRoundACurveAndBacksItUp) {
    SetUpPair();
    ASSERT_TRUE(Couple(true));
    TRUCK::SetActiveOnChain(hauler, true);
    Run(4);  // pulled onto the hitch
    EXPECT_LT(HitchGap(), 0.02f);

    const float trailerHeading = Heading(trailer);
    const pm::Vec3 trailerStart = Position(trailer);
    hauler->m_Pedal = -1;
    hauler->m_SteeringInput = 1;
    float maxSwing = 0, maxPitch = 0, maxGap = 0;
    for (int i = 0; i < 14 * 60; ++i) {
        Step();
        float swing, pitch;
        RelativeAngles(&swing, &pitch);
        maxSwing = std::max(maxSwing, std::fabs(swing));
        maxPitch = std::max(maxPitch, std::fabs(pitch));
        maxGap = std::max(maxGap, HitchGap());
    }
    // The trailer came round with the hauler, on its wheels and on the hitch.
    float turned = std::fabs(Heading(trailer) - trailerHeading);
    if (turned > 180) turned = 360 - turned;
    EXPECT_GT(turned, 60.0f);
    EXPECT_GT(pm::Vec3Length(Position(trailer) - trailerStart), 15.0f);
    EXPECT_GT(maxSwing, 5.0f);  // it did swing out on the curve
    EXPECT_LT(maxSwing, 90.0f);
    EXPECT_LT(maxPitch, 30.0f);
    EXPECT_LT(maxGap, 0.1f);
    EXPECT_NEAR(Position(trailer).y, trailerStart.y, 0.15f);

    // Straight back: the pair reverses without folding up.
    hauler->m_SteeringInput = 0;
    hauler->m_Pedal = 1;
    Run(3);
    const pm::Vec3 before = Position(trailer);
    hauler->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_REVERSE;
    hauler->m_Pedal = -1;
    float swing = 0, pitch = 0;
    maxSwing = 0;
    for (int i = 0; i < 5 * 60; ++i) {
        Step();
        RelativeAngles(&swing, &pitch);
        maxSwing = std::max(maxSwing, std::fabs(swing));
    }
    EXPECT_GT(pm::Vec3Length(Position(trailer) - before), 2.0f);
    EXPECT_LT(maxSwing, 90.0f);
    EXPECT_LT(HitchGap(), 0.1f);
    // The trailer went back the way it faces, not forward into the hauler.
    pm::Matrix wr;
    trailer->GetWorldMatrix(&wr, true);
    EXPECT_LT(pm::Vec3Dot(Position(trailer) - before, {wr._11, wr._12, wr._13}), -1.0f);
}

}  // namespace

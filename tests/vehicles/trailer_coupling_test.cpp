// Coupling a trailer behind a truck on a real physics world: the ramp of a
// malleable hitch, the saved link, the active flag along the chain, frames
// that are not there, re-coupling, and the scout and the hauler towing the
// trailer.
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
    // The hauler with its tractor unit, or the scout, and the trailer standing
    // on the ground end to end, a drawbar apart.
    void SetUpPair(bool withTractorUnit = true) {
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = withTractorUnit ? "hauler" : "scout";
        if (withTractorUnit)
            setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2.0f, 0.35f, 0)});
        tractor = Create(setup, pm::MatrixTranslation(0, 1.5f, 0));
        trailer = Create("default_trailer", -12.0f);
        ASSERT_NE(tractor, nullptr);
        ASSERT_NE(trailer, nullptr);
        Run(2);
    }
    // The hitch in the gap between the two, at the beds' height, in each truck's space.
    bool Couple(bool malleable, const char* tractorFrame = nullptr, const char* trailerFrame = nullptr) {
        gravik::AABB front, back;
        tractor->GetAabb(&front);
        trailer->GetAabb(&back);
        const pm::Vec3 world{(front.m_Min.x + back.m_Max.x) * 0.5f, 0.9f, 0};
        pm::Matrix wt, wr;
        tractor->GetWorldMatrix(&wt, false);
        trailer->GetWorldMatrix(&wr, false);
        hitch = pm::Vec3TransformCoord(world, pm::MatrixInverse(wt));
        const pm::Vec3 onTrailer = pm::Vec3TransformCoord(world, pm::MatrixInverse(wr));
        return tractor->AttachTrailer(trailer, tractorFrame, hitch, trailerFrame, onTrailer, malleable);
    }
    float Strength() const {
        return static_cast<pk::MalleableData*>(tractor->m_Coupling->GetData())->GetStrength();
    }
    // The trailer's heading in the tractor's space: swing about the up axis,
    // the pitch of its forward axis and the twist about it, degrees.
    void RelativeAngles(float* swing, float* pitch, float* twist = nullptr) const {
        pm::Matrix wt, wr;
        tractor->GetWorldMatrix(&wt, false);
        trailer->GetWorldMatrix(&wr, false);
        const pm::Matrix toTractor = pm::MatrixInverse(wt);
        const pm::Vec3 fwd = pm::Vec3TransformNormal({wr._11, wr._12, wr._13}, toTractor);
        *swing = std::atan2(fwd.z, fwd.x) * 57.29578f;
        *pitch = std::atan2(fwd.y, std::sqrt(fwd.x * fwd.x + fwd.z * fwd.z)) * 57.29578f;
        if (twist) {
            const pm::Vec3 side = pm::Vec3Normalize(pm::Vec3TransformNormal({wr._31, wr._32, wr._33}, toTractor));
            *twist = std::asin(std::clamp(side.y, -1.0f, 1.0f)) * 57.29578f;
        }
    }
    // How far apart the hitch points are, metres.
    float HitchGap() const {
        pm::Vec3 a, b;
        tractor->m_Coupling->GetPivotsInWorld(&a, &b);
        return pm::Vec3Length(a - b);
    }
    // Frames of driving with the steering held, keeping the worst the hitch saw.
    void Drive(float seconds, float steering) {
        tractor->m_SteeringInput = steering;
        for (int i = 0; i < int(seconds * 60.0f + 0.5f); ++i) {
            const pm::Vec3 at = Position(trailer);
            Step();
            path += pm::Vec3Length(Position(trailer) - at);
            float pitch, twist;
            RelativeAngles(&swing, &pitch, &twist);
            maxSwing = std::max(maxSwing, std::fabs(swing));
            maxPitch = std::max(maxPitch, std::fabs(pitch));
            maxTwist = std::max(maxTwist, std::fabs(twist));
            maxGap = std::max(maxGap, HitchGap());
        }
    }
    // Round a curve with the steering held, then straight on: the trailer's
    // swing as the curve ends and how far its heading turned, degrees.
    float DriveRoundCurve(float curveSeconds, float steering, float straightSeconds, float* curveSwing) {
        const float heading = Heading(trailer);
        Drive(curveSeconds, steering);
        *curveSwing = std::fabs(swing);
        Drive(straightSeconds, 0);
        const float turned = std::fabs(Heading(trailer) - heading);
        return turned > 180 ? 360 - turned : turned;
    }
    static float Heading(const TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return std::atan2(m._13, m._11) * 57.29578f;
    }

    pm::Vec3 hitch{};
    float swing = 0, maxSwing = 0, maxPitch = 0, maxTwist = 0, maxGap = 0, path = 0;  // degrees, metres
    TRUCK* tractor = nullptr;
    TRUCK* trailer = nullptr;
};

TEST_F(TrailerCoupling, MalleableHitchGainsStrengthOverFourSecondsRigidHoldsAtOnce) {
    SetUpPair();
    ASSERT_TRUE(Couple(true));
    ASSERT_EQ(tractor->m_Coupling->GetData()->GetType(), pk::ConstraintType::Malleable);
    EXPECT_EQ(tractor->m_Coupling->GetWorld(), physicsWorld->GetWorld());
    EXPECT_EQ(Strength(), 0.0f);
    Run(2);
    EXPECT_NEAR(Strength(), 0.25f, 1e-4f);
    Run(2);
    EXPECT_EQ(Strength(), 1.0f);  // full, not a frame short of it
    Run(1);
    EXPECT_EQ(Strength(), 1.0f);
    EXPECT_LT(HitchGap(), 0.02f);

    tractor->DetachTrailer();
    ASSERT_TRUE(Couple(false));
    EXPECT_EQ(tractor->m_Coupling->GetData()->GetType(), pk::ConstraintType::Ragdoll);
    EXPECT_EQ(tractor->m_CouplingAge, TRUCK::kCouplingRampSeconds);
}

TEST_F(TrailerCoupling, LinkDescribesTheCouplingAndIsEmptyAfterDetaching) {
    SetUpPair();
    ASSERT_TRUE(Couple(false, "BoneChassis", "BoneTrailer"));
    gravik::TRAILER_LINK link;
    tractor->GetTrailerLink(&link);
    EXPECT_EQ(link.m_Template, "default_trailer");
    EXPECT_EQ(link.m_TractorFrame, "BoneChassis");
    EXPECT_EQ(link.m_TrailerFrame, "BoneTrailer");
    EXPECT_EQ(link.m_PivotTractor.x, hitch.x);
    // The stored matrix puts the trailer back where it stands behind the tractor.
    pm::Matrix wt, wr;
    tractor->GetWorldMatrix(&wt, false);
    trailer->GetWorldMatrix(&wr, false);
    const pm::Matrix back = pm::MatrixMultiply(link.m_Matrix, wt);
    EXPECT_NEAR(back._41, wr._41, 1e-3f);
    EXPECT_NEAR(back._43, wr._43, 1e-3f);
    EXPECT_LT(link.m_Matrix._41, -7.0f);  // behind the tractor, in line with it
    EXPECT_NEAR(link.m_Matrix._43, 0.0f, 0.15f);

    tractor->DetachTrailer();
    EXPECT_EQ(tractor->m_Coupling, nullptr);
    EXPECT_EQ(tractor->m_Trailer, nullptr);
    EXPECT_EQ(trailer->m_Tractor, nullptr);
    for (const pm::Vec3& p : {tractor->m_PivotTractor, tractor->m_PivotTrailer}) {
        EXPECT_EQ(p.x, kMax);
        EXPECT_EQ(p.y, kMax);
        EXPECT_EQ(p.z, kMax);
    }
    EXPECT_TRUE(tractor->m_TractorFrame.empty());
    tractor->GetTrailerLink(&link);
    EXPECT_TRUE(link.m_Template.empty());
    EXPECT_TRUE(link.m_TractorFrame.empty());
    EXPECT_EQ(link.m_PivotTrailer.x, 0.0f);
    EXPECT_EQ(link.m_Matrix._41, 0.0f);
    EXPECT_EQ(link.m_Matrix._11, 1.0f);
}

TEST_F(TrailerCoupling, TrailerTakesTheTractorsActiveFlagAndLosesItWhenUncoupled) {
    SetUpPair();
    trailer->m_Flags |= TRUCK::TRUCK_ACTIVE;
    ASSERT_TRUE(Couple(false));
    EXPECT_FALSE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);  // the tractor is not driven
    tractor->DetachTrailer();
    TRUCK::SetActiveOnChain(tractor, true);
    ASSERT_TRUE(Couple(false));
    EXPECT_TRUE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);
    tractor->DetachTrailer();
    EXPECT_FALSE(trailer->m_Flags & TRUCK::TRUCK_ACTIVE);
    EXPECT_TRUE(tractor->m_Flags & TRUCK::TRUCK_ACTIVE);
}

TEST_F(TrailerCoupling, UnknownFramesHookOntoTheRootBodiesAndAreLogged) {
    SetUpPair();
    qmtest::LogCapture log;
    ASSERT_TRUE(Couple(false, "NoSuchFrame", "NorThis"));
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Tractor parent frame 'NoSuchFrame' not found"));
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Trailer parent frame 'NorThis' not found"));
    EXPECT_EQ(tractor->m_Coupling->GetBodyA(), tractor->GetRootBody());
    EXPECT_EQ(tractor->m_Coupling->GetBodyB(), trailer->GetRootBody());
    EXPECT_EQ(tractor->m_TractorFrame, "NoSuchFrame");  // kept as the caller named it, for saving
    Run(1);
    EXPECT_LT(HitchGap(), 0.02f);
}

TEST_F(TrailerCoupling, RecouplingLetsGoOfTheOldHitchAndLoopsAreRefused) {
    SetUpPair();
    TRUCK* scout = Create("scout", 0, 20);
    ASSERT_NE(scout, nullptr);
    ASSERT_TRUE(Couple(false));
    pk::Constraint* old = tractor->m_Coupling;
    old->AddReference();
    // The trailer goes behind the scout: the tractor's hitch leaves the world.
    ASSERT_TRUE(scout->AttachTrailer(trailer, nullptr, {-3, 0.8f, 0}, nullptr, {4, 0.8f, 0}, true));
    EXPECT_EQ(old->GetWorld(), nullptr);
    old->RemoveReference();
    EXPECT_EQ(tractor->m_Trailer, nullptr);
    EXPECT_EQ(tractor->m_Coupling, nullptr);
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
    pk::Constraint* coupling = tractor->m_Coupling;
    coupling->AddReference();
    trucks.erase(std::find(trucks.begin(), trucks.end(), trailer));
    trailer->Release();
    EXPECT_EQ(coupling->GetWorld(), nullptr);
    coupling->RemoveReference();
    EXPECT_EQ(tractor->m_Trailer, nullptr);
    EXPECT_EQ(tractor->m_Coupling, nullptr);
    Run(1);  // the tractor steps on alone
}

TEST_F(TrailerCoupling, TruckBacksTheTrailerUpAndTowsItRoundACurve) {
    SetUpPair(false);
    ASSERT_TRUE(Couple(true));
    TRUCK::SetActiveOnChain(tractor, true);
    Run(1);
    EXPECT_LT(HitchGap(), 0.02f);

    // Straight back from standing in line: the trailer goes back the way it faces.
    const pm::Vec3 start = Position(trailer);
    tractor->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_REVERSE;
    tractor->m_Pedal = -1;
    Drive(3, 0);
    pm::Matrix wr;
    trailer->GetWorldMatrix(&wr, true);
    EXPECT_LT(pm::Vec3Dot(Position(trailer) - start, {wr._11, wr._12, wr._13}), -1.0f);
    EXPECT_LT(maxSwing, 15.0f);
    EXPECT_LT(maxGap, 0.05f);

    // Stopped, then a curve to the side and straight on: the trailer swings
    // out, stays on the hitch and on its wheels, and follows round.
    tractor->m_Pedal = 1;
    Drive(2, 0);
    tractor->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    tractor->m_Pedal = -1;
    maxSwing = maxPitch = maxGap = path = 0;
    float curveSwing;
    const float turned = DriveRoundCurve(10, 0.25f, 4, &curveSwing);
    EXPECT_GT(curveSwing, 20.0f);
    EXPECT_GT(turned, 45.0f);
    EXPECT_GT(path, 25.0f);
    EXPECT_LT(maxSwing, 90.0f);
    EXPECT_LT(maxPitch, 30.0f);
    EXPECT_LT(maxGap, 0.05f);
    EXPECT_NEAR(Position(trailer).y, start.y, 0.1f);  // on its wheels
}

TEST_F(TrailerCoupling, HaulerTowsTheTrailerRoundACurveAndBacksItUp) {
    SetUpPair();
    ASSERT_TRUE(Couple(true));
    TRUCK::SetActiveOnChain(tractor, true);
    Run(4);
    EXPECT_LT(HitchGap(), 0.02f);
    const pm::Vec3 start = Position(trailer);

    // Round a curve and straight on: the trailer swings out and follows round,
    // never more than square to the hauler and never twisted past 30 degrees.
    tractor->m_Pedal = -1;
    float curveSwing;
    const float turned = DriveRoundCurve(14, 0.3f, 5, &curveSwing);
    EXPECT_GT(curveSwing, 20.0f);
    EXPECT_GT(turned, 90.0f);
    EXPECT_GT(path, 60.0f);
    EXPECT_LT(maxSwing, 90.0f);
    EXPECT_LT(maxTwist, 30.0f);
    EXPECT_LT(maxPitch, 30.0f);
    EXPECT_LT(maxGap, 0.05f);
    EXPECT_NEAR(Position(trailer).y, start.y, 0.1f);  // on its wheels

    // Stopped, then backing up: the trailer goes back the way it faces
    // without folding into the hauler.
    tractor->m_Pedal = 1;
    Drive(3, 0);
    const pm::Vec3 back = Position(trailer);
    maxSwing = maxTwist = maxGap = 0;
    tractor->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_REVERSE;
    tractor->m_Pedal = -1;
    Drive(4, 0);
    pm::Matrix wr;
    trailer->GetWorldMatrix(&wr, true);
    EXPECT_LT(pm::Vec3Dot(Position(trailer) - back, {wr._11, wr._12, wr._13}), -2.0f);
    EXPECT_LT(maxSwing, 45.0f);
    EXPECT_LT(maxTwist, 30.0f);
    EXPECT_LT(maxGap, 0.05f);
}

}  // namespace

// One truck or trailer of the level: the chassis model, the wheels, the
// drivetrain it is built on, the installed addons, engine sound sets, the
// head light, the moving axle and shaker frames of the chassis mesh, the
// light and signal groups that follow its state, and its coupling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/object.h"
#include "platform/math/math.h"
#include "scripting/lua_vm.h"
#include "vehicles/truck_setup.h"
#include "vehicles/vehicle_constraint.h"

namespace pk {
class Constraint;
}

namespace gravik {

class CAMERA;
class LIGHT;
class RENDER_QUEUE;
class SOUNDSET;
class TRUCK_ADDON_MODEL;
class TRUCK_TEMPLATE;
class TRUCK_WHEEL_MODEL;
struct MODEL_FRAME;

// The "unset" matrix of frames that are not there: zero but its last element.
pm::Matrix UnsetMatrix();

struct TRUCK_AXLE_FRAME {
    MODEL_FRAME* m_Frame = nullptr;
    pm::Matrix m_RestLocal = UnsetMatrix();
    pm::Matrix m_RestWorld = UnsetMatrix();  // pose in chassis model space
    // Drivetrain wheel of the axle's left, right or single wheel; -1 when that
    // wheel did not load, which leaves the axle out.
    int32_t m_Left = -1, m_Right = -1, m_Single = -1;
    bool m_Usable = false;
};

struct TRUCK_SHAKER_FRAME {
    MODEL_FRAME* m_Frame = nullptr;
    pm::Matrix m_RestLocal = UnsetMatrix();
    float m_Phase = 0;
};

struct TRUCK_SOUNDSET {
    std::string m_Name;
    SOUNDSET* m_SoundSet = nullptr;  // owned
};

class TRUCK : public REFERENCED_OBJECT, public LUA_VM_ENTITY, public VEHICLE_CONSTRAINT {
public:
    enum : uint32_t {
        TRUCK_ACTIVE = 0x001,
        TRUCK_IGNITION_ON = 0x002,
        TRUCK_HEADLIGHT_SWITCH = 0x004,
        TRUCK_HEADLIGHT_ON = 0x008,
        TRUCK_REVERSE_SIGNALS_ON = 0x020,
        TRUCK_STOP_SIGNALS_ON = 0x080,
        TRUCK_LEFT_DOOR_OPEN = 0x100,
    };
    static constexpr float kDoorAngle = 1.0471976f;  // 60 degrees
    static constexpr float kCouplingRampSeconds = 4.0f;

    TRUCK(TRUCK_ADDON_MODEL* chassis, TRUCK_TEMPLATE* truckTemplate);
    ~TRUCK() override;

    // The script side: the truck's and the wheels' tables, "InitTruck" and "DeleteTruck".
    void OnVMInit(LUA_VM* vm) override;
    void OnVMClose(LUA_VM* vm) override;
    void OnAddedToWorld() override;
    void OnRemovedFromWorld() override;

    // Every truck alive.
    static std::vector<TRUCK*>& GetTrucks();
    // The live truck a script handed back, null (a refusal of the native
    // named context, logged through vm) when it is gone or never was one.
    static TRUCK* FromScript(LUA_VM* vm, const void* pointer, const char* context);
    // The live sound set of a live truck a script handed back, null (refused) otherwise.
    static SOUNDSET* SoundSetFromScript(LUA_VM* vm, const void* pointer, const char* context);
    // Sets or clears TRUCK_ACTIVE on the truck and every trailer behind it.
    static void SetActiveOnChain(TRUCK* truck, bool on);

    // The truck's pose: from the chassis root body, or from its root frame.
    void GetWorldMatrix(pm::Matrix* out, bool fromBody) const;
    // Moves the truck, its addons and every trailer behind it; the callback may
    // change each wheel's new transform.
    void MoveTo(const pm::Matrix& world, WHEEL_TRANSFORM_CALLBACK callback = nullptr, void* context = nullptr);
    // The pose at `at`'s place and orientation, raised or lowered along the
    // world's up axis until the truck stands at rest on the ground: each
    // wheel where its spring carries the truck's weight, the lowest of them
    // on the ground, and no body of the chassis or its addons under it.
    pm::Matrix StandingPose(const pm::Matrix& at, const std::function<float(float x, float z)>& ground) const;
    // World box of the chassis bodies.
    void GetAabb(AABB* out) const;
    // False when a body of the chassis, a wheel or an addon stands or moves
    // at a number that is not finite or past any drive, or a wheel's spin in
    // the last step was such a number: the solver has blown up.
    bool HasSoundMotion() const;
    // Whether the point lies below the water surface the wheels feel.
    bool IsSubmergedAt(const pm::Vec3& point) const;
    void SetLeftDoorOpened(bool open);
    // The named group on the chassis, the addons and the trailers behind;
    // "HeadLight" also hangs or takes down the head light.
    void SetModelAttachments(const char* name, bool on);
    // An addon whose class cannot be built stays off the truck and is kept as
    // placed, so that the player's set-up still holds it.
    void LoadAddon(const char* parentFrame, const char* addonName, const pm::Matrix& placement);
    // index below the number of addons; the last addon takes its place.
    void RemoveAddon(size_t index);
    // The addons on the truck, then those refused this session as they were placed.
    void GetAddons(std::vector<TRUCK_ADDON_PLACEMENT>& out) const;
    // Once per frame: axles, shakers, light groups, script, coupling, immersion.
    void ProcessTruck(float elapsed);
    // The chassis and the models riding on it, into the shadow-map queue.
    void Render(const CAMERA* camera, RENDER_QUEUE* queue);
    // Couples the trailer behind this truck at the two hitch points (truck
    // space), on the bodies of the named chassis frames (null: the root
    // bodies). A malleable coupling pulls the trailer onto the hitch over
    // four seconds; a rigid one holds at once. Either truck's old coupling is
    // let go first. False (logged) when the two cannot be coupled.
    bool AttachTrailer(TRUCK* trailer, const char* tractorFrame, const pm::Vec3& pivotTractor, const char* trailerFrame,
                       const pm::Vec3& pivotTrailer, bool malleable);
    // Uncouples the trailer; it and every truck behind it go inactive.
    void DetachTrailer();
    // The coupling as the progress saves it; a fresh link without a trailer.
    void GetTrailerLink(TRAILER_LINK* out) const;

    TRUCK_ADDON_MODEL* GetChassis() const;

    TRUCK_TEMPLATE* m_Template;
    std::vector<TRUCK_ADDON_MODEL*> m_Addons;      // owned
    std::vector<TRUCK_ADDON_PLACEMENT> m_RefusedAddons;
    std::vector<TRUCK_WHEEL_MODEL*> m_WheelModels;  // owned; index i goes with m_Wheels[i]
    pm::Matrix m_FrameOffset = pm::MatrixIdentity();
    std::vector<TRUCK_AXLE_FRAME> m_AxleFrames;      // one per template axle
    std::vector<TRUCK_SHAKER_FRAME> m_ShakerFrames;  // one per template shaker
    float m_ShakeAmount = 0;                         // 0..1, set by the scripts
    std::vector<TRUCK_SOUNDSET> m_SoundSets;
    uint32_t m_Flags = 0;
    int32_t m_ScriptRef = -1;
    // From the class (TRUCK_GEAR_SET); the help overlay names the keys that shift.
    int32_t m_GearboxKind = 0;

    // Coupling.
    pk::Constraint* m_Coupling = nullptr;  // on the tractor, to its trailer
    float m_CouplingAge = 0;               // seconds
    std::string m_TrailerFrame, m_TractorFrame;
    pm::Vec3 m_PivotTrailer{pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};
    pm::Vec3 m_PivotTractor{pm::kFloatMax, pm::kFloatMax, pm::kFloatMax};
    TRUCK* m_Tractor = nullptr;
    TRUCK* m_Trailer = nullptr;

    pm::Matrix m_DoorClosedMatrix = UnsetMatrix();
    MODEL_FRAME* m_HeadLightFrame = nullptr;
    pm::Matrix m_HeadLightMatrix = pm::MatrixIdentity();
    LIGHT* m_HeadLight = nullptr;

private:
    void ProcessAxles(const pm::Matrix& world);
    void ProcessShakers(float elapsed);
    void ProcessLightGroups();
    void ProcessImmersion();
    void ProcessCouplingStrength(float elapsed);
    void ProcessScript(float elapsed);
    // The group follows the wanted state when it differs from its bit.
    void SwitchGroup(const char* name, bool wanted, uint32_t bit);
    // Adds the coupling to the tractor's world once both chassis are in it.
    static void AddCouplingToWorld(TRUCK* tractor);
};

// A truck of the setup's class with its addons, in the global list; null
// (logged) when the class or its chassis does not load.
TRUCK* CreateTruck(LUA_VM* machine, const TRUCK_SETUP& setup);

}  // namespace gravik

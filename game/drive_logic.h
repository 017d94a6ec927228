// The driving while a level is loaded: the driven ("active") truck and the
// truck switch, the start lock, trailer coupling by key, keeping the truck on
// the terrain, the idle cursor, and the focus, area and camera pose the rest
// of the frame works with.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/object.h"
#include "platform/math/math.h"
#include "vehicles/truck_setup.h"

namespace gravik {

class DRIVE_CABIN_UI;
class DRIVE_CAMERA;
class DRIVE_GUI;
class GLOBAL_TRUCK_DATA;
class TERRAIN;
class TRUCK;
class TRUCK_GARAGE;

// A trailer standing near the driven truck, refreshed every frame.
struct TRAILER_COUPLING_CANDIDATE {
    GLOBAL_TRUCK_DATA* record = nullptr;
    std::string tractorFrame;
    pm::Vec3 tractorPivot{0, 0, 0};  // in the tractor's space
    std::string trailerFrame;
    pm::Vec3 trailerPivot{0, 0, 0};  // in the trailer's space
    std::string refusal;             // not empty: the coupling is refused
    bool compatible = false;
    bool seen = false;
};

// Whether the trailer fits behind the tractor: fills the candidate's frames,
// pivots and refusal text. The truck catalogue answers it.
using TRAILER_COUPLING_CHECK = std::function<bool(TRUCK* tractor, TRUCK* trailer, TRAILER_COUPLING_CANDIDATE& out)>;

// The start pose at the named locator, or at the first free "start_first" or
// "start_second" without a name: facing along the locator on the ground under
// it. False (logged) when there is none; out is then the identity.
bool FindTruckStartPosition(pm::Matrix& out, TERRAIN* terrain, const char* locatorName);

// Whether the truck class is one a tractor may tow: its class file is there
// and it has no gears. Otherwise why not ("unknown", "no trailer").
bool IsTrailerClass(const std::string& className, std::string* why = nullptr);

class DRIVE_LOGIC : public SINGLETON_OBJECT<DRIVE_LOGIC> {
public:
    static constexpr float kStartLockSeconds = 4.0f;
    static constexpr float kBorderMargin = 8.0f;
    static constexpr float kLowestHeight = -8.0f;
    static constexpr float kCursorIdleSeconds = 3.0f;
    static constexpr float kCandidateRange = 8.0f;  // half size of the square searched for trailers
    // Enters the garage around the driven truck, and leaves it again.
    static constexpr uint8_t kGarageKey = 0x77;  // F8

    DRIVE_LOGIC(bool usingSecondTruck, bool secondTruckAvailable);
    ~DRIVE_LOGIC() override;

    // The given truck becomes the driven one (none: no truck is driven).
    void SetActiveTruck(TERRAIN* terrain, TRUCK* truck, const char* name);
    // Takes the driven truck's record out of the level.
    void DeleteActiveTruck(TERRAIN* terrain);
    // Takes every record of that name out of the level, the driven truck's
    // too; a trailer coupled to it stays, let go where it stands.
    void DeleteTruck(TERRAIN* terrain, const std::string& name);
    // Drives "first" or "second"; false, changing nothing, when that truck is not there.
    bool SwitchTruck(TERRAIN* terrain, bool useSecond);
    // The record a coupled trailer takes when the level has none of its class.
    static constexpr const char* kLinkedTrailerName = "default_trailer";

    // The driven truck as a new level record, with the saved trailer coupled:
    // the level's own record of it, moved behind the truck, or a new one named
    // kLinkedTrailerName where the level has none. A link to a class that is
    // no trailer, or to a trailer another truck tows, is refused (logged).
    void CreateMainTruck(TERRAIN* terrain, const std::string& name, const TRUCK_SETUP& setup, const pm::Matrix& start,
                         const TRAILER_LINK& trailerLink);
    // A truck the player does not drive as a new level record, its saved
    // trailer coupled as for the driven one; both held where they stand.
    void AddParkedTruck(TERRAIN* terrain, const std::string& name, const TRUCK_SETUP& setup, const pm::Matrix& start,
                        const TRAILER_LINK& trailerLink);
    // Off while the game menu is up: the cabin panels leave the view, the
    // rescue question closes, a mouse capture of the camera ends with the
    // cursor put back, the cursor shows, and the in-drive messages hide. On
    // again: panels and messages come back; the camera takes the mouse again
    // at the next click.
    void SetInputActive(bool active);
    // The garage around the driven truck: it stands fixed in place and the
    // camera orbits it while addons are installed and truck classes switched.
    void EnterGarage();
    void LeaveGarage();
    TRUCK_GARAGE* GetGarage() const { return m_Garage.get(); }
    // Per frame: focus is the previous one on entry.
    void Update(float dt, TERRAIN* terrain, pm::Vec3& eye, pm::Vec3& target, AABB& area, pm::Vec3& focus);

    TRUCK* GetActiveTruck() const { return m_ActiveTruck; }
    const std::string& GetActiveTruckName() const { return m_ActiveTruckName; }
    // The record of the trailer coupled to the driven truck, or to the named one; empty: none.
    const std::string& GetTrailerRecordName() const { return GetTrailerRecordName(m_ActiveTruckName); }
    const std::string& GetTrailerRecordName(const std::string& tractor) const;
    bool IsUsingSecondTruck() const { return m_UsingSecondTruck; }
    bool IsSecondTruckAvailable() const { return m_SecondTruckAvailable; }
    bool IsStartCountdownDone() const { return m_StartCountdownDone; }
    // Seconds of the start lock still to run; 0 once it let go.
    float GetStartLockLeft() const;
    const std::vector<TRAILER_COUPLING_CANDIDATE>& GetCandidates() const { return m_Candidates; }

    // The cabin's lock counters that the driving controls obey: while the
    // pedal lock is up the pedals and the handbrake and head-light toggles do
    // not respond; while the handbrake lock is up the handbrake is held on.
    int GetPedalLock() const;
    int GetHandbrakeLock() const;

    DRIVE_CABIN_UI* GetCabinUI() const { return m_CabinUI.get(); }
    DRIVE_CAMERA* GetCamera() const { return m_Camera.get(); }
    DRIVE_GUI* GetDriveGui() const { return m_DriveGui.get(); }

    // The catalogue's trailer test; by default no trailer fits.
    void SetCouplingCheck(TRAILER_COUPLING_CHECK check) { m_CouplingCheck = std::move(check); }

private:
    void LinkCabin();
    void LowerLocks();
    // Uncouples the named truck's trailer, leaves it fixed where it stands and gives its record back.
    void UncoupleTrailer(TERRAIN* terrain, const std::string& tractor);
    // Couples the saved trailer rigidly behind the truck of that record, where
    // the link places it; a link whose pivots do not meet there, or are not
    // the classes' hitch and eye, as the trailer key couples (one line). False
    // when refused or it cannot be built.
    bool CoupleSavedTrailer(TERRAIN* terrain, const std::string& name, TRUCK* truck, const TRAILER_LINK& link);
    void GatherCandidates(TERRAIN* terrain, const pm::Matrix& world);
    void CoupleNearestCandidate(TERRAIN* terrain, const pm::Matrix& world);
    void KeepOnTerrain(TERRAIN* terrain);
    // The driven truck whose motion blew up, built anew at its start locator
    // (its class and addons, its trailer left behind); logged.
    void RestartBrokenTruck(TERRAIN* terrain);
    // Every other truck in the world whose motion blew up (a parked truck, a
    // trailer, coupled or not) built anew where it last stood sound, at rest; logged.
    // One whose class no longer builds is left out, its record kept with no truck.
    void PutBackBrokenTrucks(TERRAIN* terrain);
    // One line a broken truck, the first few of a level.
    void LogBrokenTruck(const std::string& name, const std::string& truckClass, const char* where);
    void HideIdleCursor(float dt);
    // What holds the truck or the game, said on the drive screen: the
    // player's pause, else the start lock's countdown.
    void ShowNotice(bool paused);
    // The mouse is for pointing (a panel, the map, the garage, a menu): a
    // capture of the camera ends and the cursor shows, hidden only again by
    // the next capture or by lying idle where the drive has the mouse.
    void FreeCursor();
    // The driven truck held for the garage: fixed, the camera in its garage view.
    void HoldForGarage();
    // The garage's hover and clicks; true while the mouse is over a panel.
    bool ProcessGarage(bool leftClick);

    TRUCK* m_ActiveTruck = nullptr;  // its level record owns it
    std::string m_ActiveTruckName;
    // Each coupled trailer's record by its tractor's, whichever truck is driven.
    std::map<std::string, std::string> m_Trailers;
    bool m_SecondTruckAvailable;
    bool m_UsingSecondTruck;
    bool m_StartCountdownDone = true;
    float m_ActivationTimer = 0;  ///< (s)
    int m_Restarts = 0;           // of broken trucks, for a bounded log
    std::unique_ptr<DRIVE_CABIN_UI> m_CabinUI;
    std::unique_ptr<DRIVE_GUI> m_DriveGui;
    std::unique_ptr<DRIVE_CAMERA> m_Camera;  // the driven truck's; none without one
    bool m_LeftButtonWasDown = false;
    int m_LastCursor[2] = {0, 0};
    float m_CursorIdleTime = 0;  ///< (s)
    bool m_CursorHidden = false;
    std::vector<TRAILER_COUPLING_CANDIDATE> m_Candidates;
    TRAILER_COUPLING_CHECK m_CouplingCheck;
    std::unique_ptr<TRUCK_GARAGE> m_Garage;
};

}  // namespace gravik

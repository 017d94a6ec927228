-- A truck's script side. The engine calls:
--   InitTruck (truck)   once, when the truck is created; truck.this is the truck
--   ProcessTruck (truck, state, sounds, wheels, exhausts, dt)   every frame
--   DeleteTruck (truck) once, when the truck goes
-- The truck table is the same object from InitTruck to DeleteTruck and keeps
-- whatever fields the script stores in it.

-- The engine note: idle when the engine runs without load, rising in pitch
-- and volume with the throttle the drivetrain actually delivers.
local ENGINE_IDLE_PITCH = 0.8
local ENGINE_FULL_PITCH = 1.6
local ENGINE_IDLE_VOLUME = 0.35
local ENGINE_FULL_VOLUME = 1.0
local ENGINE_RESPONSE = 3.0 -- per second: how fast the note follows the throttle

function InitTruck(truck)
	truck.engineLoad = 0
	truck.engineRunning = false
end

local function UpdateEngineSound(truck, state, sounds, dt)
	local set = sounds["Engine"]
	if set == nil then
		return
	end
	if truck.engineSound == nil then
		truck.engineSound = C_GetSoundsetSound(set, "Engine", true)
		if truck.engineSound == nil then
			return
		end
	end
	local sound = truck.engineSound
	if not state.isEngineIgnited then
		if truck.engineRunning then
			C_SoundStop(sound)
			truck.engineRunning = false
		end
		truck.engineLoad = 0
		return
	end
	if not truck.engineRunning then
		C_SoundPlay(sound, true, false)
		truck.engineRunning = true
	end
	local target = math.min(1, math.max(0, state.torqueFactor))
	local step = math.min(1, ENGINE_RESPONSE * dt)
	truck.engineLoad = truck.engineLoad + (target - truck.engineLoad) * step
	local load = truck.engineLoad
	C_SoundSetFrequencyRatio(sound, ENGINE_IDLE_PITCH + (ENGINE_FULL_PITCH - ENGINE_IDLE_PITCH) * load)
	C_SoundSetVolume(sound, ENGINE_IDLE_VOLUME + (ENGINE_FULL_VOLUME - ENGINE_IDLE_VOLUME) * load)
end

-- state: isPositionFixed, isEngineIgnited, gear, pedalAccelerate, pedalBrake,
-- torqueFactor, steeringAngle, isHandbrake, isLeftDoorOpened,
-- isDifferentialLocked, isAllWheelDrive, linVel; sounds: sound sets by name;
-- wheels: the wheel tables; exhausts: {exhaustOrg, exhaustVel} in the world.
function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
	UpdateEngineSound(truck, state, sounds, dt)
end

function DeleteTruck(truck)
	if truck.engineRunning and truck.engineSound ~= nil then
		C_SoundStop(truck.engineSound)
	end
	truck.engineRunning = false
	truck.engineSound = nil
end

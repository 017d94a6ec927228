-- A truck's script side. The engine calls:
--   InitTruck (truck)   once, when the truck is created; truck.this is the truck
--   ProcessTruck (truck, state, sounds, wheels, exhausts, dt)   every frame
--   DeleteTruck (truck) once, when the truck goes
-- The truck table is the same object from InitTruck to DeleteTruck and keeps
-- whatever fields the script stores in it.

-- The engine's load follows the throttle the drivetrain actually delivers;
-- the engine note rises in pitch and volume with it and the exhaust smokes
-- thicker. Wheels rolling fast over dry ground raise dust.
local ENGINE_IDLE_PITCH = 0.8
local ENGINE_FULL_PITCH = 1.6
local ENGINE_IDLE_VOLUME = 0.35
local ENGINE_FULL_VOLUME = 1.0
local ENGINE_RESPONSE = 3.0 -- per second: how fast the note follows the throttle

function InitTruck(truck)
	truck.engineLoad = 0
	truck.engineRunning = false
end

local SMOKE_CLASS = "exhaust_smoke"
local SMOKE_CAPACITY = 512
local SMOKE_IDLE_RATE = 8 -- puffs a second from each pipe at idle
local SMOKE_FULL_RATE = 40 -- and at full load
local SMOKE_FULL_SCALE = 2.2 -- a puff at full load, to one at idle

local DUST_CLASS = "wheel_dust"
local DUST_CAPACITY = 1024
local DUST_MIN_SPEED = 2.5 -- m/s over the ground before a wheel raises dust
local DUST_RATE = 3 -- clouds a second per m/s, on wholly dusty ground
local DUST_MAX_RATE = 40
-- A tyre wetter than this still looks wet (the wheel's wet look goes below it).
local DRY_WETNESS = 0.0001

local function UpdateEngineLoad(truck, state, dt)
	if not state.isEngineIgnited then
		truck.engineLoad = 0
		return
	end
	local target = math.min(1, math.max(0, state.torqueFactor))
	local step = math.min(1, ENGINE_RESPONSE * dt)
	truck.engineLoad = truck.engineLoad + (target - truck.engineLoad) * step
end

local function UpdateExhaustSmoke(truck, state, exhausts, dt)
	if not state.isEngineIgnited then
		return
	end
	local load = truck.engineLoad
	local rate = SMOKE_IDLE_RATE + (SMOKE_FULL_RATE - SMOKE_IDLE_RATE) * load
	local scale = 1 + (SMOKE_FULL_SCALE - 1) * load
	local emitter = nil
	ForEachItem(exhausts, function(exhaust, i)
		local count = DueParticles(truck, "smokeCarry" .. i, rate, dt)
		if count == 0 then
			return
		end
		emitter = emitter or EffectEmitter(SMOKE_CLASS, SMOKE_CAPACITY)
		-- Gas leaves faster under load; the puffs start with the truck's own motion.
		local vel = VecAdd(VecScale(exhaust.exhaustVel, 1 + 2 * load), state.linVel)
		for n = 1, count do
			C_AddHandleParticle(emitter, exhaust.exhaustOrg, Scatter(vel, 0.3), scale)
		end
	end)
end

local function UpdateWheelDust(wheels, dt)
	local emitter = nil
	ForEachItem(wheels, function(wheel)
		local speed = math.abs(wheel.linVel)
		-- No dust from a wheel in the water, nor from a tyre still wet from
		-- it: in the shallows the wheel's water depth wears off between the
		-- frames that find it in the water, and the wetness covers the gaps.
		if wheel.dustCoef <= 0 or wheel.contactFriction <= 0 or wheel.mudDepth > 0 or wheel.waterDepth > 0
			or wheel.wetnessCoef > DRY_WETNESS or speed < DUST_MIN_SPEED then
			return
		end
		local rate = math.min(DUST_MAX_RATE, DUST_RATE * speed * wheel.dustCoef)
		local count = DueParticles(wheel, "dustCarry", rate, dt)
		if count == 0 then
			return
		end
		emitter = emitter or EffectEmitter(DUST_CLASS, DUST_CAPACITY)
		local ground = VecAdd(wheel.wheelOrg, VecScale(wheel.wheelSusp, -wheel.wheelRadius * 0.8))
		-- The cloud is left behind the wheel and lifted a little.
		local vel = VecAdd(VecScale(wheel.linVelVector, 0.25), VecScale(wheel.wheelSusp, 0.6))
		for n = 1, count do
			C_AddHandleParticle(emitter, Scatter(ground, wheel.wheelWidth * 0.5), Scatter(vel, 0.5))
		end
	end)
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
		return
	end
	if not truck.engineRunning then
		C_SoundPlay(sound, true, false)
		truck.engineRunning = true
	end
	local load = truck.engineLoad
	C_SoundSetFrequencyRatio(sound, ENGINE_IDLE_PITCH + (ENGINE_FULL_PITCH - ENGINE_IDLE_PITCH) * load)
	C_SoundSetVolume(sound, ENGINE_IDLE_VOLUME + (ENGINE_FULL_VOLUME - ENGINE_IDLE_VOLUME) * load)
end

-- state: isPositionFixed, isEngineIgnited, gear, pedalAccelerate, pedalBrake,
-- torqueFactor, steeringAngle, isHandbrake, isLeftDoorOpened,
-- isDifferentialLocked, isAllWheelDrive, linVel; sounds: sound sets by name;
-- wheels: the wheel tables; exhausts: {exhaustOrg, exhaustVel} in the world.
function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
	UpdateEngineLoad(truck, state, dt)
	UpdateEngineSound(truck, state, sounds, dt)
	UpdateExhaustSmoke(truck, state, exhausts, dt)
	UpdateWheelDust(wheels, dt)
end

function DeleteTruck(truck)
	if truck.engineRunning and truck.engineSound ~= nil then
		C_SoundStop(truck.engineSound)
	end
	truck.engineRunning = false
	truck.engineSound = nil
end

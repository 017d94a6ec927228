-- Mud on the wheels: the mud pool hands over, once a frame, the tables of the
-- wheels that are in mud, a sound set (none for mud) and the frame time.
-- A wheel turning faster than it rolls flings clods off its tread, backward
-- the way the tread moves under it and up; the harder it spins, the more.

local MUD_CLASS = "mud_clods"
local MUD_CAPACITY = 1024
local MIN_SLIP = 1.0 -- m/s of tread speed over ground speed before clods fly
local CLODS_PER_SLIP = 14 -- clods a second per m/s of slip
local MAX_CLODS = 120 -- clods a second from one wheel at most

function ProcessWheelMudEffects(wheels, soundSet, dt)
	local emitter = nil
	ForEachItem(wheels, function(wheel)
		local tread = math.abs(wheel.angVel) * wheel.wheelRadius
		local slip = tread - math.abs(wheel.linVel)
		if wheel.mudDepth <= 0 or slip < MIN_SLIP then
			return
		end
		local count = DueParticles(wheel, "mudCarry", math.min(MAX_CLODS, CLODS_PER_SLIP * slip), dt)
		if count == 0 then
			return
		end
		emitter = emitter or EffectEmitter(MUD_CLASS, MUD_CAPACITY)
		-- The tread's velocity where it leaves the mud, below the hub.
		local spin = VecScale(wheel.wheelAxle, wheel.angVel)
		local below = VecScale(wheel.wheelSusp, -wheel.wheelRadius)
		local treadVel = VecCross(spin, below)
		local patch = VecAdd(wheel.wheelOrg, VecScale(wheel.wheelSusp, -wheel.wheelRadius * 0.6))
		local throw = math.min(tread, 12)
		for i = 1, count do
			local at = Scatter(patch, wheel.wheelWidth * 0.4)
			local vel = VecAdd(VecScale(treadVel, 0.55 + 0.25 * math.random()),
				VecAdd(wheel.linVelVector, VecScale(wheel.wheelSusp, throw * (0.3 + 0.3 * math.random()))))
			C_AddHandleParticle(emitter, at, Scatter(vel, 0.8), 0.7 + 0.6 * math.random())
		end
	end)
end

-- River water on wheels and bodies: each river hands over, once a frame, the
-- tables of the wheels in its water, and of the bodies in wavy water (linVel,
-- linVelVector, org, depth, substanceVel, sliceSegments), with the water
-- system's sound set and the frame time.
-- A wheel wading faster than a walk throws spray ahead and to both sides of
-- the tyre and up; the faster and deeper, the more. A body rocking in waves
-- throws a little where it pushes through the surface.

local SPRAY_CLASS = "water_spray"
local SPRAY_CAPACITY = 1024
local MIN_WADE_SPEED = 1.5 -- m/s before a wheel throws spray
local SPRAY_PER_SPEED = 90 -- drops a second per m/s over that, with the tyre half under
local MAX_SPRAY = 160 -- drops a second from one wheel at most
local MIN_BODY_SPEED = 0.5 -- m/s before a body in waves throws spray
local BODY_SPRAY_PER_SPEED = 12 -- drops a second per m/s over that

function ProcessWheelWaterEffects(wheels, soundSet, dt)
	local emitter = nil
	ForEachItem(wheels, function(wheel)
		local speed = math.abs(wheel.linVel)
		if wheel.waterDepth <= 0 or speed < MIN_WADE_SPEED then
			return
		end
		-- Deeper water meets more of the tyre: twice the tyre half under, twice the spray.
		local under = math.min(wheel.waterDepth / wheel.wheelRadius, 2)
		local rate = math.min(MAX_SPRAY, SPRAY_PER_SPEED * (speed - MIN_WADE_SPEED) * under)
		local count = DueParticles(wheel, "sprayCarry", rate, dt)
		if count == 0 then
			return
		end
		emitter = emitter or EffectEmitter(SPRAY_CLASS, SPRAY_CAPACITY)
		-- Where the tyre cuts the surface, at the front of the wheel.
		local ahead = VecScale(wheel.linVelVector, 1 / math.max(VecLength(wheel.linVelVector), 0.01))
		local surface = VecAdd(wheel.wheelOrg, VecScale(wheel.wheelSusp, wheel.waterDepth - wheel.wheelRadius))
		local front = VecAdd(surface, VecScale(ahead, wheel.wheelRadius * 0.6))
		local throw = math.min(speed, 8)
		for i = 1, count do
			-- Either side of the tyre, as a bow wave parts.
			local side = (math.random() < 0.5) and -1 or 1
			local at = Scatter(VecAdd(front, VecScale(wheel.wheelAxle, side * wheel.wheelWidth * 0.5)), 0.08)
			local vel = VecAdd(VecScale(wheel.linVelVector, 0.7 + 0.4 * math.random()),
				VecAdd(VecScale(wheel.wheelAxle, side * throw * (0.3 + 0.4 * math.random())),
					VecScale(wheel.wheelSusp, 1 + throw * (0.3 + 0.3 * math.random()))))
			C_AddHandleParticle(emitter, at, Scatter(vel, 0.4), 0.6 + 0.5 * math.random())
		end
	end)
end

-- The bodies' tables are made anew each frame: their spray's leftover
-- fractions are kept here, by the body's place in the list.
local bodyCarry = {}

function ProcessBodiesWaterEffects(bodies, soundSet, dt)
	local emitter = nil
	ForEachItem(bodies, function(body, index)
		local segments = body.sliceSegments
		if body.linVel < MIN_BODY_SPEED or #segments == 0 then
			return
		end
		local count = DueParticles(bodyCarry, index, BODY_SPRAY_PER_SPEED * (body.linVel - MIN_BODY_SPEED), dt)
		if count == 0 then
			return
		end
		emitter = emitter or EffectEmitter(SPRAY_CLASS, SPRAY_CAPACITY)
		-- Along the waterline, from the water's own motion past the body and up.
		local past = VecAdd(body.linVelVector, VecScale(body.substanceVel, -1))
		for i = 1, count do
			local segment = segments[math.random(#segments)]
			local t = math.random()
			local at = VecAdd(VecScale(segment.pointStart, 1 - t), VecScale(segment.pointEnd, t))
			local vel = VecAdd(VecScale(past, 0.5), Vec3(0, 1 + body.linVel * 0.5 * math.random(), 0))
			C_AddHandleParticle(emitter, Scatter(at, 0.05), Scatter(vel, 0.3), 0.4 + 0.4 * math.random())
		end
	end)
end

-- Physical events of the frame. Broken plant joints arrive here as an array
-- of {pos, impulse}. Impacts and debris arrive at "Process" + type name +
-- "Impacts" or "Debris", one function per type that "media.xml" names:
-- impacts as {pos, normal, velocity, scale, soundSet}, debris as the bodies'
-- {aabbMin, aabbSize, linVel, tmRight, tmUp, tmOrg, height}.

-- A hit plays one blow of its type's sound set, louder the harder it was,
-- and sprays particles off the surface along its normal.
local HIT_FULL_VOLUME = 6 -- m/s: hits this hard and harder play at full volume

local function PlayHit(event)
	if event.soundSet == nil then
		return
	end
	local sound = C_GetSoundsetRandomSound(event.soundSet, "Hits", false, true)
	if sound ~= nil then
		C_SoundSetVolume(sound, Clamp(0.25 + 0.75 * event.velocity / HIT_FULL_VOLUME, 0.25, 1))
		C_SoundPlay(sound, false, true)
	end
end

local function Spray(className, capacity, event, perSpeed, most, speed)
	local count = math.min(most, math.floor(event.velocity * perSpeed * event.scale + 0.5))
	if count <= 0 then
		return
	end
	local emitter = EffectEmitter(className, capacity)
	for i = 1, count do
		local vel = Scatter(VecScale(event.normal, speed * (0.4 + 0.6 * math.random())), speed * 0.6)
		C_AddHandleParticle(emitter, event.pos, vel)
	end
end

function ProcessMetalImpacts(events)
	ForEachItem(events, function(event)
		PlayHit(event)
		Spray("impact_sparks", 512, event, 4, 40, 4)
		Spray("metal_chips", 256, event, 1, 8, 2.5)
	end)
end

function ProcessWoodImpacts(events)
	ForEachItem(events, function(event)
		PlayHit(event)
		Spray("wood_chips", 512, event, 3, 30, 3)
	end)
end

function ProcessPlantsImpacts(events)
	ForEachItem(events, function(event)
		PlayHit(event)
		Spray("leaves", 512, event, 4, 30, 1.5)
	end)
end

-- Debris follows a fast body: pieces shed over its box, moving with it and
-- scattering, more from larger bodies; a body high above the ground sheds
-- less than one scraping along it.
local function Shed(className, capacity, bodies, perCubicMetre, most)
	local emitter = EffectEmitter(className, capacity)
	ForEachItem(bodies, function(body)
		local size = body.aabbSize
		local volume = math.max(0.05, size.x * size.y * size.z)
		local count = math.min(most, math.ceil(volume * perCubicMetre))
		if body.height ~= nil and body.height > size.y * 2 then
			count = math.ceil(count / 2)
		end
		for i = 1, count do
			local u, v = math.random(), math.random()
			local local_x = body.aabbMin.x + size.x * u
			local local_y = body.aabbMin.y + size.y * v
			local at = VecAdd(body.tmOrg, VecAdd(VecScale(body.tmRight, local_x), VecScale(body.tmUp, local_y)))
			C_AddHandleParticle(emitter, at, Scatter(VecScale(body.linVel, 0.5), 1.5))
		end
	end)
end

function ProcessMetalDebris(bodies)
	Shed("metal_chips", 256, bodies, 20, 12)
end

function ProcessWoodDebris(bodies)
	Shed("wood_chips", 512, bodies, 30, 20)
end

function ProcessPlantsDebris(bodies)
	Shed("leaves", 512, bodies, 60, 30)
end

-- Branches torn off plants shed leaves as plants do.
ProcessBranchesDebris = ProcessPlantsDebris

-- A plant's joint gave way: leaves burst from where it broke, more for a harder break.
function ProcessPlantConstraintBreak(breaks)
	ForEachItem(breaks, function(event)
		local emitter = EffectEmitter("leaves", 512)
		local count = math.min(30, 6 + math.floor(event.impulse * 0.05))
		for i = 1, count do
			C_AddHandleParticle(emitter, Scatter(event.pos, 0.4), Scatter(Vec3(0, 1, 0), 1.5))
		end
	end)
end

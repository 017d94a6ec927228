-- What the game's own scripts share beyond the plain helpers of "common.lua".
-- Runs before any native exists.

-- Calls action (item, i) for each item of an array the engine hands over:
-- wheels, bodies and events arrive as tables with keys 1..n.
function ForEachItem(array, action)
    for i = 1, #array do
        action(array[i], i)
    end
end

-- The particle emitters of the game's effects, one per class, kept by handle:
-- a handle outlives a level change, and a stale one is made anew.
local effectHandles = {}

function EffectEmitter(className, capacity)
	local handle = C_CreateParticlesHandle(effectHandles[className], className, capacity)
	effectHandles[className] = handle
	return handle
end

-- How many of a steady stream of rate particles a second are due this frame;
-- the fraction left over is carried in holder[key] to the next frame.
function DueParticles(holder, key, rate, dt)
	local due = (holder[key] or 0) + rate * dt
	local count = math.floor(due)
	holder[key] = due - count
	return count
end

function VecAdd(a, b) return Vec3(a.x + b.x, a.y + b.y, a.z + b.z) end
function VecScale(a, s) return Vec3(a.x * s, a.y * s, a.z * s) end
function VecLength(a) return math.sqrt(a.x * a.x + a.y * a.y + a.z * a.z) end
function VecCross(a, b)
	return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x)
end

-- A point scattered around centre by up to spread in each direction.
function Scatter(centre, spread)
	return Vec3(centre.x + (math.random() * 2 - 1) * spread, centre.y + (math.random() * 2 - 1) * spread,
		centre.z + (math.random() * 2 - 1) * spread)
end

-- River water on wheels and bodies: each river hands over, once a frame, the
-- tables of the wheels in its water, and of the bodies in wavy water (linVel,
-- linVelVector, org, depth, substanceVel, sliceSegments), with the water
-- system's sound set and the frame time.

function ProcessWheelWaterEffects(wheels, soundSet, dt)
end

function ProcessBodiesWaterEffects(bodies, soundSet, dt)
end

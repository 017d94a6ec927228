-- Mud on the wheels: the mud pool hands over, once a frame, the tables of the
-- wheels that are in mud, a sound set (none for mud) and the frame time.

function ProcessWheelMudEffects(wheels, soundSet, dt)
end

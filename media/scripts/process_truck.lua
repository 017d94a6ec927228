-- A truck's script side. The engine calls:
--   InitTruck (truck)   once, when the truck is created; truck.this is the truck
--   ProcessTruck (truck, state, sounds, wheels, exhausts, dt)   every frame
--   DeleteTruck (truck) once, when the truck goes
-- The truck table is the same object from InitTruck to DeleteTruck and keeps
-- whatever fields the script stores in it.

function InitTruck(truck)
end

-- state: isPositionFixed, isEngineIgnited, gear, pedalAccelerate, pedalBrake,
-- torqueFactor, steeringAngle, isHandbrake, isLeftDoorOpened,
-- isDifferentialLocked, isAllWheelDrive, linVel; sounds: sound sets by name;
-- wheels: the wheel tables; exhausts: {exhaustOrg, exhaustVel} in the world.
function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
end

function DeleteTruck(truck)
end

function ProcessTruck(truck, state, sounds, wheels, exhausts, dt)
  truck.frames = (truck.frames or 0) + 1
end
C_WriteLog("loaded")

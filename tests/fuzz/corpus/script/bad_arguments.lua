local t = {x = 1, y = 2}
C_RenderDebugLine(t, {x = 0})
error("stop")

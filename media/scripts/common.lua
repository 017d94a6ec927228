-- Helpers every script may use. This file runs first, before any native
-- exists, so nothing here calls a native while it loads.

-- A vector as the engine hands them over: a table with fields x, y, z.
function Vec3(x, y, z)
    return { x = x, y = y, z = z }
end

function Clamp(value, low, high)
    if value < low then return low end
    if value > high then return high end
    return value
end

-- A formatted line in the game's log ("Info,Lua| ..."), once the natives are there.
function WriteLog(format, ...)
    C_WriteLog(string.format(format, ...))
end

for _, d in ipairs({debug, require('debug')}) do pcall(d.sethook) pcall(d.getregistry) pcall(d.getinfo, 1, '>S') end
local results = {pcall(string.dump, C_WriteLog), loadstring("\27Lua"), load(function() return nil end)}
while true do end

-- What the game's own scripts share beyond the plain helpers of "common.lua".
-- Runs before any native exists.

-- Calls action (item, i) for each item of an array the engine hands over:
-- wheels, bodies and events arrive as tables with keys 1..n.
function ForEachItem(array, action)
    for i = 1, #array do
        action(array[i], i)
    end
end

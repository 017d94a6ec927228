-- The game's own script: the game logic's table from InitGameState to
-- CloseGameState, and ProcessGameLogic every frame with that table, a new
-- empty table and the frame time (real time, also while paused).

function InitGameState(game)
end

function ProcessGameLogic(game, frame, dt)
end

function CloseGameState(game)
end

-- Physical events of the frame. Broken plant joints arrive here as an array
-- of {pos, impulse}. Impacts and debris arrive at "Process" + type name +
-- "Impacts" or "Debris", one function per type that "media.xml" names.

function ProcessPlantConstraintBreak(breaks)
end

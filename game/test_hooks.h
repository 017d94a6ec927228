// Hooks for the end-to-end tests of the game binary, off unless their
// environment variables are set:
// - QUAGMOR_TEST_TRACE=1 logs, every frame a truck is driven, the driven
//   truck's position and heading, the camera's eye, the ground under both,
//   whether the game menu is up, the driven truck's name, its coupled
//   trailer's position, where on screen the middle of the status display's
//   second truck's name is, the draw setups and programs the
//   graphics layer has built so far outside the warm-up's slices (what a
//   frame waited for), the wall seconds and the process's CPU seconds
//   (every thread) since the last traced frame, the game's hour, where on
//   screen the time control's clock pivot and two points of its dial are,
//   the count of truck records in the level, trailers and parked trucks too,
//   the day-length button it lights, the notice on the drive screen, and the
//   part of the day the time control shows ("Info,Quagmor| Test trace ..."), and
//   before it, as the last frame left them, the particles alive in each
//   class and the screen box round their spawn points ("Info,Quagmor| Test
//   particles <frame>: <class> <count> (left; bottom; right; top) ...") and
//   the left and right ends of the status display's two truck names along
//   their middles ("Info,Quagmor| Test names <frame>: first (x; y) (x; y)
//   second (x; y) (x; y)"), while it shows them; on
//   its first frame the level's locators with the ground's height there
//   ("Info,Quagmor| Test locator <id> (x; y; z) facing (x; z)"); while the
//   garage is open, where on screen each row of its addon list and its
//   install and uninstall labels and the titles of the next and previous
//   truck show ("Info,Quagmor| Test garage <frame>: row <i> (x; y) <second
//   text or -> <title>" and "... <install|uninstall|next|previous> (x; y)
//   <text>"), with the screen boxes of the action labels' boards, of the
//   truck arrows and of any cabin panel in the view ("... box <frame>:
//   <name> (left; bottom; right; top)"); and while the settings page shows, what its resolution box
//   reads ("Info,Quagmor| Test settings <frame>: resolution <text or ->").
// - QUAGMOR_TEST_PAD=<file> plugs in a game controller made in software that
//   follows the lines appended to that file: "buttons <button mask>" and
//   "axis <left_x|left_y|right_x|right_y|left_trigger|right_trigger> <value>",
//   values as the device reports them (Y down; triggers -32768 at rest).
#pragma once

namespace gravik {

// Once a frame move, before the input manager reads the pads.
void ServeTestHooks();
// Pulls the software controller out; before the input layer shuts down. A
// later serve starts the hooks again.
void StopTestHooks();

}  // namespace gravik

// Wakes the frame loop from its idle wait so that it runs a frame (and with it the widgets'
// update). Safe to call from any thread, at any time, also when no loop is running.
#pragma once

namespace vesk_ui {

void wake_frame_loop();

}  // namespace vesk_ui

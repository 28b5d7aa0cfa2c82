// Setting the graphics mode: windowed or full screen, as the display-mode
// flags of the options ask.
#pragma once

#include <allegro.h>

// Signature of Allegro's set_gfx_mode, so tests can stand in for the driver.
using GfxModeSetter = int (*)(int card, int w, int h, int v_w, int v_h);

// Chooses the graphics mode, windowed first, full screen when wanted or when
// windowed fails, logging each attempt; updates the flags of display_mode.
// Returns 0 when a mode is set, -1 when neither mode could be set.
int choose_graphics_mode(GfxModeSetter set_mode);

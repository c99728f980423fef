// The home screen's pictures (the emblem also heads the sign-in screen): the play panel's frame
// and emblem, the tile and status icons, the cat, the spinning horseshoe and the Play button's
// grass texture.
#pragma once

#include "tools/art/pixel_grid.hpp"

namespace art {

PixelGrid draw_panel_frame();
PixelGrid draw_emblem();
PixelGrid draw_grass_block();
PixelGrid draw_satchel();
PixelGrid draw_cat();
PixelGrid draw_horseshoe();
PixelGrid draw_signal_3();
PixelGrid draw_play_texture();

}  // namespace art

// The home screen's pictures (the emblem also heads the sign-in screen): the play panel's frame
// and emblem, the tile and status icons, the cat, the spinning horseshoe and the Play button's
// grass texture.
#pragma once

#include "tools/art/pixel_grid.hpp"

namespace art {

PixelGrid draw_panel_frame();
PixelGrid draw_emblem();
// The emblem's middle alone, on the emblem's canvas: the wreath, the horse's head and the flower,
// without the horseshoes and hearts at its sides (the program's icon is drawn from it).
PixelGrid draw_emblem_centre();
PixelGrid draw_grass_block();
PixelGrid draw_satchel();
PixelGrid draw_cat();
PixelGrid draw_horseshoe();
PixelGrid draw_signal_3();
PixelGrid draw_play_texture();

}  // namespace art

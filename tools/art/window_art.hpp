// The pictures the window itself shows: the landscape behind everything, the account card's
// framed avatar (also on the account page) and the settings button's gear.
#pragma once

#include "tools/art/pixel_grid.hpp"

namespace art {

PixelGrid draw_background();
PixelGrid draw_avatar();
PixelGrid draw_gear();

}  // namespace art

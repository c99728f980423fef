# The window's pictures (drawn by tools/art), compiled into the QML module under "images/".
# This list and the QML singleton Images.qml are the only places that name the files.
set(LAUNCHER_UI_IMAGES
  background.png
  avatar.png
  gear.png
  panel_frame.png
  emblem.png
  grass_block.png
  satchel.png
  cat.png
  horseshoe.png
  signal_3.png
  signal_2.svg
  signal_1.svg
  signal_none.svg
  play_texture.png
  signin_frame.svg
  telegram.svg
  discord.svg
)

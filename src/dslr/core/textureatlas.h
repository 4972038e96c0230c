#pragma once

// Qt Quick packs small pictures (the icons of every button) into one shared
// texture whose size it takes from the window: 2048 x 1024 pixels for the
// default window, 8 MiB held from the first icon on, where the icons of a
// screen fill a small part of it. The program asks for 1024 x 512 unless the
// user set QSG_ATLAS_WIDTH or QSG_ATLAS_HEIGHT; pictures that no longer fit
// get textures of their own. Called first thing (prepareProcess), before the
// window.
void limitTextureAtlas();

#pragma once

// Which way the light goes during an exposure ramp: the scene gets darker
// (sunset) or brighter (sunrise).
enum LrtDirection : int {
    LRT_SUNSET = 0,
    LRT_SUNRISE = 1,
};

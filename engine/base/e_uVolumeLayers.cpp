/*
 * Hands out one shared hook table, filled by a static initialiser that runs once even if threads
 * race.
 */
#include "engine/base/e_uVolumeLayers.h"

TVolumeLayers& VolumeLayers()
{
    static TVolumeLayers layers;
    static const bool registered = (RegisterAllLayers(layers), true);
    (void)registered;
    return layers;
}

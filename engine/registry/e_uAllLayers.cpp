// Where the array and volume-manager layers join the core's hooks.
#include "engine/base/e_uVolumeLayers.h"
#include "engine/lvm/e_uLVM.h"
#include "engine/raid/e_uRaidVendors.h"
#include "engine/storagespaces/e_uWSS.h"

void RegisterAllLayers(TVolumeLayers& layers)
{
    RegisterRaidLayers(layers);
    RegisterLVMLayer(layers);
    RegisterWSSLayer(layers);
}

/*
 * Turns a manufacturer code into fixed display text through a single stateless switch.
 */
#include "engine/raid/RaidVendorNames.h"

std::string GetRaidManufacturerName(TRaidManufacturer manufacturer)
{
    switch (manufacturer) {
        case rmUnknown: return {};
        case rmAdaptec: return "Adaptec";
        case rmApple: return "Apple";
        case rmDDF: return "DDF";
        case rmDell: return "Dell";
        case rmFujitsu: return "Fujitsu";
        case rmHP: return "HP";
        case rmIBM: return "IBM";
        case rmIntel: return "Intel";
        case rmLinux: return "Linux";
        case rmNEC: return "NEC";
        case rmNvidia: return "NVidia";
        case rmOracle: return "Oracle";
        case rmPanasonic: return "Panasonic";
        case rmSilicon: return "Silicon Image";
        case rmVia: return "VIA";
        case rmVMware: return "VMware";
        // The text names the system's maker, whereas rmLinux yields the system's own name.
        case rmWindows: return "Microsoft";
    }
    // Reached when the value matches no case, so a maker without an entry above looks the same as
    // rmUnknown.
    return {};
}

// The layouts each controller maker uses: what the wizard's maker page offers.
#include "engine/raid/e_uRaidSearch.h"

namespace {

constexpr int32_t KiB = 1024;

// Turns sizes given in KiB into bytes, in the order given: {16, 32} becomes 16384 and 32768. The
// largest used here, 1024, gives 1048576, far within int32_t.
std::vector<int32_t> Sizes(std::initializer_list<int32_t> kib)
{
    std::vector<int32_t> out;
    for (int32_t k : kib) out.push_back(k * KiB);
    return out;
}

// Gathers the table row by row: one entry per maker, holding its RAID types in the order they were
// added.
class TTableBuilder {
public:
    // Sizes and defaults are in bytes here. Levels without striping pass empty lists, and an empty
    // order list means that the row names no block order.
    void AddType(TRaidManufacturer maker, TRaidType type, std::vector<TRaidBlockOrder> orders, std::vector<int32_t> sizes,
                 std::vector<int32_t> defaults, int32_t rotateParity = 0, bool parityGroupOffset = false)
    {
        // Only the last entry is compared, so a maker's rows must be added in one run. The first
        // of the ten Adaptec calls opens an entry and the other nine join it; coming back to
        // Adaptec after Apple would open a second Adaptec entry.
        if (FVendors.empty() || FVendors.back().Manufacturer != maker) {
            FVendors.emplace_back();
            FVendors.back().Manufacturer = maker;
        }
        TRaidVendorType t;
        t.RaidType = type;
        t.BlockOrders = std::move(orders);
        t.BlockSizes = std::move(sizes);
        t.DefaultBlockSizes = std::move(defaults);
        t.ParityGroupOffsets = {parityGroupOffset};
        t.RotateParity = rotateParity;
        FVendors.back().Raids.push_back(std::move(t));
    }

    // The seven rows of a maker whose controllers write DDF metadata.
    void AddStandardTypes(TRaidManufacturer maker, int32_t defaultKiB)
    {
        const std::vector<int32_t> sizes = Sizes({8, 16, 32, 64, 128, 256, 512, 1024});
        // The parameter is in KiB, the list in bytes: 64 becomes 65536. The value should be one of
        // the sizes above, as 64 and 128 are.
        const std::vector<int32_t> d = {defaultKiB * KiB};
        AddType(maker, rt0, {}, sizes, d);
        AddType(maker, rt1, {}, {}, {});
        AddType(maker, rt5, {rboLeftSynchronous}, sizes, d);
        AddType(maker, rt6, {rboLeftSynchronous}, sizes, d);
        AddType(maker, rt10, {}, sizes, d);
        // The 0 is the default parity rotation, written out only to reach the last argument. The
        // two nested parity levels, here and below, are the only rows in the table that set the
        // group offset.
        AddType(maker, rt50, {rboLeftSynchronous}, sizes, d, 0, true);
        AddType(maker, rt60, {rboLeftSynchronous}, sizes, d, 0, true);
    }

    TRaidVendorInfos FVendors;
};

}  // namespace

// Builds a new table on each call. Makers come out in the order of the calls below, and so do the
// types within each.
TRaidVendorInfos FillRaidVendors()
{
    TTableBuilder b;
    const std::vector<int32_t> adaptec = Sizes({16, 32, 64, 128, 256, 512, 1024});
    const std::vector<int32_t> a256 = Sizes({256});
    b.AddType(rmAdaptec, rt0, {}, adaptec, a256);
    b.AddType(rmAdaptec, rt1, {}, {}, {});
    b.AddType(rmAdaptec, rt5, {rboLeftAsynchronous}, adaptec, a256);
    // Dual parity has its own order here, the QP variant; the nested levels repeat the order of
    // the level they are built from, rt50 that of rt5 and rt60 that of rt6.
    b.AddType(rmAdaptec, rt6, {rboLeftAsynchronousQP}, adaptec, a256);
    b.AddType(rmAdaptec, rt1e, {rboInterleaved}, adaptec, a256);
    b.AddType(rmAdaptec, rt5ee, {rboLeftAsynchronous}, adaptec, a256);
    b.AddType(rmAdaptec, rt10, {}, adaptec, a256);
    b.AddType(rmAdaptec, rt50, {rboLeftAsynchronous}, adaptec, a256);
    b.AddType(rmAdaptec, rt60, {rboLeftAsynchronousQP}, adaptec, a256);
    b.AddType(rmAdaptec, rtJbod, {}, {}, {});

    const std::vector<int32_t> apple = Sizes({16, 32, 64, 128, 256});
    b.AddType(rmApple, rt0, {}, apple, Sizes({32}));
    b.AddType(rmApple, rt1, {}, {}, {});
    b.AddType(rmApple, rt10, {}, apple, Sizes({32}));
    b.AddType(rmApple, rtJbod, {}, {}, {});

    // A single size is offered, so the same list serves as both the choices and the default.
    b.AddType(rmHP, rt0, {}, a256, a256);
    b.AddType(rmHP, rt1, {}, {}, {});
    // The trailing 16 goes into RotateParity. Only this maker's parity rows set it; all other rows
    // keep 0.
    b.AddType(rmHP, rt5, {rboHP}, a256, a256, 16);
    b.AddType(rmHP, rt6, {rboHP}, a256, a256, 16);
    b.AddType(rmHP, rt10, {}, a256, a256);
    b.AddType(rmHP, rt50, {rboHP}, a256, a256, 16);
    b.AddType(rmHP, rt60, {rboHP}, a256, a256, 16);

    // The sizes differ by level, so no list is shared: rt0 runs from 4 to 128 KiB, rt5 starts at
    // 16 and defaults to 128, rt10 stops at 64.
    b.AddType(rmIntel, rt0, {}, Sizes({4, 8, 16, 32, 64, 128}), Sizes({64}));
    b.AddType(rmIntel, rt1, {}, {}, {});
    b.AddType(rmIntel, rt5, {rboLeftAsynchronous}, Sizes({16, 32, 64, 128}), Sizes({128}));
    b.AddType(rmIntel, rt10, {}, Sizes({4, 8, 16, 32, 64}), Sizes({64}));

    const std::vector<int32_t> md = Sizes({4, 8, 16, 32, 64, 128, 256, 512, 1024});
    const std::vector<int32_t> m512 = Sizes({512});
    b.AddType(rmLinux, rt0, {}, md, m512);
    b.AddType(rmLinux, rt1, {}, {}, {});
    b.AddType(rmLinux, rt4, {rboRightParity}, md, m512);
    // Several orders in one row are alternatives for the same level, not separate types.
    b.AddType(rmLinux, rt5, {rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous}, md,
              m512);
    b.AddType(rmLinux, rt6, {rboRightSynchronous, rboRightAsynchronous, rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q},
              md, m512);
    b.AddType(rmLinux, rt1e, {rboNear, rboInterleaved, rboFar}, md, m512);
    b.AddType(rmLinux, rt10, {}, md, m512);

    b.AddType(rmWindows, rt0, {}, Sizes({64}), Sizes({64}));
    b.AddType(rmWindows, rt1, {}, {}, {});
    b.AddType(rmWindows, rt5, {rboLeftSynchronous}, Sizes({64}), Sizes({64}));
    b.AddType(rmWindows, rtJbod, {}, {}, {});

    // These makers share the same seven rows and differ only in the default size.
    b.AddStandardTypes(rmDell, 64);
    b.AddStandardTypes(rmFujitsu, 64);
    b.AddStandardTypes(rmIBM, 128);
    b.AddStandardTypes(rmNEC, 64);
    b.AddStandardTypes(rmOracle, 64);
    return b.FVendors;
}

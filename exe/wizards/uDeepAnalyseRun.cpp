#include "exe/wizards/uDeepAnalyseRun.h"

#include "engine/carver/e_uAllFS.h"
#include "engine/analysis/e_uAnalyse.h"
#include "exe/wizards/uMasterFileTypes.h"
#include "foundation/uOnThrow.h"

namespace {

// The carver's filter for as long as it lives.
struct TFilterScope {
    TFilterScope()
    {
        AllFS.OnCanFileBeAdded = [](const std::string& ext) { return DeepAnalyseCanFileBeAdded(ext); };
    }
    ~TFilterScope() { AllFS.OnCanFileBeAdded = nullptr; }
};

}  // namespace

bool RunDeepAnalyseOfDrive(int32_t drive, const std::function<void(int32_t, bool)>& status,
                           const std::function<bool()>& confirm)
{
    if (!(confirm ? confirm() : ShowDeepAnalyseMessage())) return false;
    if (status) status(drive, true);
    {
        TOnThrow stopped([&] {
            if (status) status(drive, false);
        });
        TFilterScope filter;
        DeepAnalyseDrive(drive);
    }
    if (status) status(drive, false);
    return true;
}

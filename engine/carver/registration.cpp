// The carver joins the analysis driver's deep-analysis steps and the reader
// table's entry points for carved files.
#include "engine/carver/e_uAllFS.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uReaderTable.h"

// Each hook is a lambda without captures that names AllFS only when it runs, so nothing of the
// carver's state is bound here. The hooks must be set before the driver starts a deep analysis.
void RegisterDeepAnalyseCarver()
{
    AnalyseDriverLinks.DoBeforeDeepAnalyse = [](int32_t driveNumber) { return AllFS.DoBeforeDeepAnalyse(driveNumber); };
    AnalyseDriverLinks.DeepAnalyseSystem = [](const TByteDynArray& buf, int64_t offset, int64_t sector) {
        AllFS.DeepAnalyseSystem(buf, offset, sector);
    };
    AnalyseDriverLinks.DoAfterDeepAnalyse = [](int32_t driveNumber, int64_t lastSector) {
        AllFS.DoAfterDeepAnalyse(driveNumber, lastSector);
    };
    // The window arrives by value and is moved on, so this hook's share of the buffer goes to
    // LookAhead without another reference count. DeepAnalyseLookFirst just lends its pointer for
    // the call.
    AnalyseDriverLinks.DeepAnalyseAhead = [](int64_t firstSector, int64_t count,
                                             std::shared_ptr<const TByteDynArray> window) {
        AllFS.LookAhead(firstSector, count, std::move(window));
    };
    AnalyseDriverLinks.DeepAnalyseLookFirst = [](int64_t firstSector, int64_t count,
                                                 const std::shared_ptr<const TByteDynArray>& window) {
        AllFS.LookFirst(firstSector, count, window);
    };
    AnalyseDriverLinks.DeepAnalyseAheadEnd = [] { AllFS.EndLookAhead(); };
    // Both entry points are filled in before the move below, after which this local reader must
    // not be used.
    TDeepAnalyseReader reader;
    reader.GetFileData = [](TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                            TReadReport* report) { AllFS.GetFileData(result, file, start, size, report); };
    reader.GetSizeOnDisk = [](const TFile& file) { return AllFS.GetSizeOnDisk(file); };
    RegisterDeepAnalyseReader(std::move(reader));
}

/*
 * Defines the state and hooks that the engine and the interface share. The hooks and driver links
 * start empty, and calling an empty std::function throws, so a caller tests it first.
 */
#include "engine/base/e_uRunState.h"

bool IsAnalysing = false;
bool IsRecovering = false;
bool IsSearching = false;
TPartRecAnalyseInfo PartRecAnalyseInfo;
// With base 0 and scale 1, a reader's 0..1 is shown unchanged.
double AnalyseProgressBase = 0;
double AnalyseProgressScale = 1;
TViewCategory ViewCategory = vcFiles;

std::function<void(int32_t, bool)> OnChangeAnalysingStatus;
std::function<void(double)> OnAnalyseProgress;
std::function<void(int64_t)> OnRecoveryProgress;
std::function<void(int64_t)> OnAddRecoveryProgress;
std::function<void()> OnChangePreview;
std::function<std::string(int64_t)> OnGetFileLocation;
std::function<void()> OnTimePause;
std::function<void()> OnTimeContinue;
std::function<void(int32_t)> OnTaskbarProgressState;
std::function<void(int64_t)> OnTaskbarProgressValue;

TAnalyseDriverLinks AnalyseDriverLinks;

bool IsFullPartRecAnalyse() { return PartRecAnalyseInfo.FullAnalyse; }

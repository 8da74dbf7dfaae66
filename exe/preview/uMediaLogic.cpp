/*
 * Arithmetic for a media player's controls: time texts, conversions between microseconds and
 * slider positions, the volume scale and the position rule behind the reading adapter's Seek. The
 * functions keep no state. Positions and volumes outside their scale are clamped, while unknown
 * durations give 0 or an empty text.
 */
#include "exe/preview/uMediaLogic.h"

#include <algorithm>
#include <cmath>

namespace {

void TwoDigits(std::string& out, int64_t value)
{
    if (value < 10) out += '0';
    out += std::to_string(value);
}

}  // namespace

// 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds, so "01:02:05" with a colon. Below
// an hour the first part is left out.
std::string FormatPlayTime(int64_t seconds, char separator)
{
    seconds = std::max<int64_t>(0, seconds);
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 - hours * 60;
    std::string out;
    if (hours > 0) {
        TwoDigits(out, hours);
        out += separator;
    }
    TwoDigits(out, minutes);
    out += separator;
    TwoDigits(out, seconds % 60);
    return out;
}

int64_t PlaySeconds(int64_t us)
{
    return us <= 0 ? 0 : us / 1000000;
}

std::string PlayTimeText(int64_t positionUs, int64_t durationUs, char separator)
{
    if (durationUs <= 0) return {};
    const int64_t duration = PlaySeconds(durationUs);
    return FormatPlayTime(std::min(PlaySeconds(positionUs), duration), separator) + " / " +
           FormatPlayTime(duration, separator);
}

int SeekBarPosition(int64_t positionUs, int64_t durationUs, int range)
{
    if (durationUs <= 0 || positionUs <= 0) return 0;
    if (positionUs >= durationUs) return range;
    // position < duration, so the product stays below range * duration.
    return static_cast<int>(static_cast<__int128>(range) * positionUs / durationUs);
}

int64_t SeekBarTarget(int barPosition, int64_t durationUs, int range)
{
    if (durationUs <= 0 || range <= 0) return 0;
    barPosition = std::clamp(barPosition, 0, range);
    return static_cast<int64_t>(static_cast<__int128>(durationUs) * barPosition / range);
}

int SeekBarClickPosition(int x, int width, int range)
{
    // The scale has a margin of 12 pixels at each end. At width 224 and range 1000, x 112 gives
    // 100 / 200 * 1000 = 500. Narrower bars would make the divisor zero or negative.
    if (width <= 24) return 0;
    const double p = std::round(static_cast<double>(x - 12) / (width - 24) * range);
    return static_cast<int>(std::clamp(p, 0.0, static_cast<double>(range)));
}

int SeekBarStep(int barPosition, bool forward, int range)
{
    // A range below 20 gives a step of 0.
    const int step = range / 20;
    return std::clamp(barPosition + (forward ? step : -step), 0, range);
}

int PlayerVolumeOfBar(int barPosition)
{
    barPosition = std::clamp(barPosition, 0, VolumeBarRange);
    // The bar runs the other way round: position 0 is the loudest.
    return static_cast<int>(std::lround((VolumeBarRange - barPosition) * double(PlayerVolumeMax) / VolumeBarRange));
}

int VolumeBarOfPlayer(int volume)
{
    volume = std::clamp(volume, 0, PlayerVolumeMax);
    return VolumeBarRange - static_cast<int>(std::lround(VolumeBarRange * double(volume) / PlayerVolumeMax));
}

int64_t MediaSeekPosition(int64_t current, int64_t size, int64_t offset, int origin)
{
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = current; break;
    case 2: base = size; break;
    default: return -1;
    }
    int64_t result;
    // Only overflow and negative results are refused; a position past size is allowed.
    if (__builtin_add_overflow(base, offset, &result) || result < 0) return -1;
    return result;
}

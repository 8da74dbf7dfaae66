// The arithmetic of the audio and video viewer, apart from the player so that
// it can be checked on its own: time texts, the position bar, the volume bar
// and the positions of the reading adapter.
#pragma once

#include <cstdint>
#include <string>

// Whole seconds as mm:ss below an hour, else hh:mm:ss (two digits each).
std::string FormatPlayTime(int64_t seconds, char separator = ':');
// The whole seconds shown for a time in microseconds (the started second).
int64_t PlaySeconds(int64_t us);
// What the panel shows: "position / duration", empty for a file without
// duration. Both are PlaySeconds, and the position never passes the duration.
std::string PlayTimeText(int64_t positionUs, int64_t durationUs, char separator = ':');

// The position bar runs from 0 to this.
constexpr int SeekBarRange = 1000;
// The bar's position for a player position; 0 without a duration.
int SeekBarPosition(int64_t positionUs, int64_t durationUs, int range = SeekBarRange);
// The player position a bar position stands for.
int64_t SeekBarTarget(int barPosition, int64_t durationUs, int range = SeekBarRange);
// Where a click at x on a bar of this width jumps to (the thumb's margins are 12 pixels).
int SeekBarClickPosition(int x, int width, int range = SeekBarRange);
// Rewind and forward move one twentieth of the range, within the range.
int SeekBarStep(int barPosition, bool forward, int range = SeekBarRange);

// The volume bar runs from 0 (top, loudest) to 80; the player's volume from 0 to 128.
constexpr int VolumeBarRange = 80;
constexpr int PlayerVolumeMax = 128;
int PlayerVolumeOfBar(int barPosition);
int VolumeBarOfPlayer(int volume);

// The reading adapter's seek: origin 0 from the start, 1 from the current
// position, 2 from the end. The new position, or -1 when it would lie before
// the start, the origin is unknown or the sum overflows. Past the end is
// allowed (reads there give nothing).
int64_t MediaSeekPosition(int64_t current, int64_t size, int64_t offset, int origin);

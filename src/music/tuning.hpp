#pragma once

#include <chrono>
#include <cstddef>

// The engine's numbers: its periods, thresholds and the weights of the leads it learns, each
// written once. docs/protocol.md gives host developers those they can see on the wire; a test
// holds the document to these.
namespace sonovel::tuning {

// The player watch reports once a period while playing.
inline constexpr std::chrono::seconds kTickPeriod{1};

// "clock": samples of the position against the wall clock, the median of them taken.
inline constexpr int kClockSamples = 10;
inline constexpr std::chrono::milliseconds kClockSampleGap{5};

// The immediate play with a position: one correction when the start lands further off than this
// (seconds), and a song whose start would fall within this much of its end (seconds) is not
// joined there.
inline constexpr double kPlayCorrection = 0.5;
inline constexpr double kSongEndMargin = 1;
// The start lead moves this share of the way towards the duration of the play call, a call
// slower than kStartCallCap seconds counting as that long.
inline constexpr double kStartLeadStep = 0.5;
inline constexpr double kStartCallCap = 1.5;

// The hand-off. A seek counts as near when it moves the position by more than kNearSeekAbove and
// less than kNearSeekBelow seconds; near and far seeks learn a lead each.
inline constexpr double kNearSeekAbove = -1;
inline constexpr double kNearSeekBelow = 8;
// The watch of the start: from the seek, through the play call, for up to this long on the
// monotonic clock, sampling the position every kHandoffSample.
inline constexpr std::chrono::milliseconds kHandoffWatch{4000};
inline constexpr std::chrono::milliseconds kHandoffSample{2};
// A hand-off lead moves this share of the way towards a measured lead strictly between 0 and
// kHandoffLeadCap seconds; any other measurement leaves it where it is.
inline constexpr double kHandoffLeadStep = 0.4;
inline constexpr double kHandoffLeadCap = 2.5;
// The fit of the start time takes a slope below this as this, so that a nearly flat line cannot
// throw the start far away.
inline constexpr double kMinFitSlope = 0.5;

// The confirmation of a start (StartWatch): the position must be this far past the seek position
// (seconds) to count; a step smaller than kStallStep (seconds) is a stall; kStartSamples samples
// spanning kStartSpanMs or more at a rate between kMinStartRate and kMaxStartRate confirm it, and
// the fit collects samples for kConfirmationMs after that.
inline constexpr double kPastSeek = 0.002;
inline constexpr double kStallStep = 0.0005;
inline constexpr std::size_t kStartSamples = 3;
inline constexpr double kStartSpanMs = 12;
inline constexpr double kMinStartRate = 0.6;
inline constexpr double kMaxStartRate = 1.5;
inline constexpr double kConfirmationMs = 160;

}  // namespace sonovel::tuning

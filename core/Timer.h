// Stopwatch on the local wall clock.  Used on one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

class WTimer {
public:
    WTimer();
    virtual ~WTimer() = default;

    platform::LocalTime StartStamp;
    platform::LocalTime StopStamp;
    bool Running = false;

    void Start();
    void Stop();
    // Seconds from StartStamp to StopStamp; -1 while running.
    double ElapsedStopped() const;
    // Seconds from StartStamp to now; -1 when not running.
    double ElapsedRunning() const;
    // The elapsed time followed by " seconds" (0-3 decimals by its size).
    virtual std::string ToString() const;

    // Milliseconds since day 0 of the calendar for a stamp.
    static std::int64_t StampMillis(const platform::LocalTime& t);
    // The text form of an elapsed time in seconds.
    static std::string FormatSeconds(double seconds);
};
